# The desktop shell (GTK 3 + WebKitGTK 4.1), the embedded page and the program itself. The core
# library stays free of GTK; only these targets link it.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

add_subdirectory(tools)

# The page: built from web/ when it is there, else the small fixture page of the tests.
set(ORVANE_DIST_NAMES index.html assets/index-srievRVb.js assets/index-B1ZgVBaJ.css)
if(EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  set(ORVANE_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
  file(GLOB_RECURSE ORVANE_WEB_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/*)
  file(GLOB ORVANE_WEB_CONFIG CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/*.html ${CMAKE_SOURCE_DIR}/web/*.json ${CMAKE_SOURCE_DIR}/web/*.ts
    ${CMAKE_SOURCE_DIR}/web/*.js)
  list(TRANSFORM ORVANE_DIST_NAMES PREPEND ${ORVANE_DIST_DIR}/ OUTPUT_VARIABLE ORVANE_DIST_FILES)
  add_custom_command(OUTPUT ${ORVANE_DIST_FILES}
    COMMAND npm run build
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${ORVANE_WEB_SOURCES} ${ORVANE_WEB_CONFIG}
    COMMENT "Building the page into dist/"
    VERBATIM)
else()
  set(ORVANE_DIST_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/dist)
  list(TRANSFORM ORVANE_DIST_NAMES PREPEND ${ORVANE_DIST_DIR}/ OUTPUT_VARIABLE ORVANE_DIST_FILES)
endif()

# The asset table, generated from dist/ (which must hold exactly the three files).
set(ORVANE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(OUTPUT ${ORVANE_ASSETS_CPP}
  COMMAND orvane_embed_assets ${ORVANE_DIST_DIR} ${ORVANE_ASSETS_CPP}
  DEPENDS orvane_embed_assets ${ORVANE_DIST_FILES}
  COMMENT "Embedding the page"
  VERBATIM)

file(GLOB ORVANE_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
list(REMOVE_ITEM ORVANE_SHELL_SOURCES ${CMAKE_SOURCE_DIR}/src/shell/test_harness.cpp)

function(orvane_shell_library name)
  add_library(${name} STATIC src/lib.cpp ${ORVANE_SHELL_SOURCES} ${ORVANE_ASSETS_CPP})
  target_link_libraries(${name} PUBLIC orvane_core PkgConfig::GTK)
  target_compile_definitions(${name} PUBLIC ORVANE_ASSET_DIST_DIR="${ORVANE_DIST_DIR}")
  orvane_warnings(${name})
endfunction()

orvane_shell_library(orvane_shell)
add_executable(orvane src/main.cpp)
target_link_libraries(orvane PRIVATE orvane_shell)
orvane_warnings(orvane)

# The same program with the in-process test harness, for the tests only.
if(ORVANE_BUILD_TESTS)
  orvane_shell_library(orvane_shell_harness)
  target_sources(orvane_shell_harness PRIVATE src/shell/test_harness.cpp)
  target_compile_definitions(orvane_shell_harness PRIVATE ORVANE_TEST_HARNESS)
  add_executable(orvane_harness src/main.cpp)
  target_link_libraries(orvane_harness PRIVATE orvane_shell_harness)
  orvane_warnings(orvane_harness)
endif()
