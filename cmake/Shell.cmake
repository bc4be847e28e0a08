# The desktop shell (GTK 3 + WebKitGTK 4.1), the embedded page and the program itself. The core
# library stays free of GTK; only these targets link it.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

include(cmake/Page.cmake)

file(GLOB ORVANE_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp src/shell/gtk/*.cpp)
list(REMOVE_ITEM ORVANE_SHELL_SOURCES ${CMAKE_SOURCE_DIR}/src/shell/gtk/test_harness.cpp)

# The shell library with the start-up, over a given asset table; `harness` adds the in-process test harness.
function(orvane_shell_library name assets_cpp dist_dir)
  add_library(${name} STATIC src/startup.cpp ${ORVANE_SHELL_SOURCES} ${assets_cpp})
  target_link_libraries(${name} PUBLIC orvane_core PkgConfig::GTK)
  target_compile_definitions(${name} PUBLIC ORVANE_ASSET_DIST_DIR="${dist_dir}")
  if(ARGN STREQUAL "harness")
    target_sources(${name} PRIVATE src/shell/gtk/test_harness.cpp)
    target_compile_definitions(${name} PRIVATE ORVANE_TEST_HARNESS)
  endif()
  orvane_warnings(${name})
endfunction()

function(orvane_program name library)
  add_executable(${name} src/main.cpp)
  target_link_libraries(${name} PRIVATE ${library})
  orvane_warnings(${name})
endfunction()

orvane_shell_library(orvane_shell ${ORVANE_ASSETS_CPP} ${ORVANE_DIST_DIR})
orvane_program(orvane orvane_shell)

# The same program with the in-process test harness, for the tests and the benchmark only.
if(ORVANE_BUILD_TESTS OR ORVANE_BUILD_BENCH)
  orvane_shell_library(orvane_shell_harness ${ORVANE_ASSETS_CPP} ${ORVANE_DIST_DIR} harness)
  orvane_program(orvane_harness orvane_shell_harness)
endif()

# The benchmark's baseline: the same shell showing an empty page.
if(ORVANE_BUILD_BENCH)
  set(ORVANE_EMPTY_DIST ${CMAKE_SOURCE_DIR}/bench/fixtures/empty_dist)
  set(ORVANE_EMPTY_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/empty_assets.cpp)
  orvane_embed_page(${ORVANE_EMPTY_ASSETS_CPP} ${ORVANE_EMPTY_DIST})
  orvane_shell_library(orvane_shell_empty ${ORVANE_EMPTY_ASSETS_CPP} ${ORVANE_EMPTY_DIST} harness)
  orvane_program(orvane_harness_empty orvane_shell_empty)
  # The bench targets exist only once bench/ has been read.
  function(orvane_wire_shell_bench)
    foreach(bench shell_startup_bench shell_memory_bench scan_delivery_bench scan_output_bench
      scan_text_bench results_walk_bench scroll_frames_bench)
      if(TARGET ${bench})
        add_dependencies(${bench} orvane_harness orvane_harness_empty)
        target_compile_definitions(${bench} PRIVATE
          ORVANE_HARNESS="$<TARGET_FILE:orvane_harness>"
          ORVANE_HARNESS_EMPTY="$<TARGET_FILE:orvane_harness_empty>")
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orvane_wire_shell_bench)
endif()
