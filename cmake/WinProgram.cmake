# The Windows program: orvane.exe with its Win32 window and WebView2 web view, built when the WebView2
# SDK folder made by scripts/webview2-sdk (ORVANE_WEBVIEW2_SDK) and the Brotli decoder prefix made by
# scripts/win-brotli (ORVANE_WIN_BROTLI) are given. WebView2Loader.dll and the SDK's licence are
# copied beside the program.
set(_sdk ${ORVANE_WEBVIEW2_SDK})
if(NOT EXISTS "${_sdk}/.complete" OR NOT EXISTS "${ORVANE_WIN_BROTLI}/.complete")
  message(FATAL_ERROR "ORVANE_WEBVIEW2_SDK and ORVANE_WIN_BROTLI must name folders made by scripts/webview2-sdk "
    "and scripts/win-brotli (got '${ORVANE_WEBVIEW2_SDK}', '${ORVANE_WIN_BROTLI}')")
endif()

include(cmake/Page.cmake)

add_library(orvane_brotli INTERFACE)
target_include_directories(orvane_brotli SYSTEM INTERFACE ${ORVANE_WIN_BROTLI}/include)
target_link_libraries(orvane_brotli INTERFACE
  ${ORVANE_WIN_BROTLI}/lib/libbrotlidec.a)

file(GLOB ORVANE_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
add_library(orvane_shell STATIC src/startup.cpp ${ORVANE_SHELL_SOURCES} src/shell/win32/window.cpp
  ${ORVANE_ASSETS_CPP})
target_link_libraries(orvane_shell PUBLIC orvane_core orvane_brotli ole32 shlwapi comdlg32 gdi32)
orvane_warnings(orvane_shell)
# Only the window's translation unit sees the SDK's header (it takes seconds to compile).
set_source_files_properties(src/shell/win32/window.cpp PROPERTIES
  COMPILE_OPTIONS "-isystem;${CMAKE_SOURCE_DIR}/src/shell/win32/shim;-isystem;${_sdk}/include")

# A GUI program (no console), everything linked in (cmake/mingw-w64.cmake), with its icon, version
# information and manifest.
add_executable(orvane WIN32 src/main.cpp src/shell/win32/orvane.rc)
target_link_libraries(orvane PRIVATE orvane_shell)
orvane_shipped_executable(orvane)
target_link_options(orvane PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)  # no symbols in what ships
set_source_files_properties(src/shell/win32/orvane.rc PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/src/shell/win32/orvane.ico;${CMAKE_SOURCE_DIR}/src/shell/win32/orvane.exe.manifest")
orvane_warnings(orvane)

add_custom_command(TARGET orvane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_sdk}/x64/WebView2Loader.dll $<TARGET_FILE_DIR:orvane>/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_sdk}/LICENSE.txt
    $<TARGET_FILE_DIR:orvane>/WebView2Loader.LICENSE.txt
  VERBATIM)
