# The Windows back end's libraries: one static mingw-w64 prefix made by scripts/win-deps.
if(NOT ORVANE_WIN_DEPS OR NOT EXISTS "${ORVANE_WIN_DEPS}/.complete")
  message(FATAL_ERROR "ORVANE_WIN_DEPS must name a prefix made by scripts/win-deps (got '${ORVANE_WIN_DEPS}')")
endif()
set(_deps ${ORVANE_WIN_DEPS})

add_library(orvane_deps INTERFACE)
target_include_directories(orvane_deps SYSTEM INTERFACE ${_deps}/include)
target_compile_definitions(orvane_deps INTERFACE
  YAML_DECLARE_STATIC U_STATIC_IMPLEMENTATION CURL_STATICLIB
  WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
# Order matters for static archives: users before what they use.
target_link_libraries(orvane_deps INTERFACE
  ${_deps}/lib/libcurl.a ${_deps}/lib/libssl.a ${_deps}/lib/libcrypto.a
  ${_deps}/lib/libre2.a ${_deps}/lib/libyaml.a ${_deps}/lib/libicuuc.a ${_deps}/lib/libicudata.a
  ws2_32 crypt32 bcrypt iphlpapi advapi32 shell32 user32 version)
