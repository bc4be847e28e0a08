# The Windows back end's libraries: one static mingw-w64 prefix made by scripts/win-deps.
if(NOT ORVANE_WIN_DEPS OR NOT EXISTS "${ORVANE_WIN_DEPS}/.complete")
  message(FATAL_ERROR "ORVANE_WIN_DEPS must name a prefix made by scripts/win-deps (got '${ORVANE_WIN_DEPS}')")
endif()
set(_deps ${ORVANE_WIN_DEPS})

# DLLs that are not among the system's known DLLs and that the static libraries call (OpenSSL's
# random source in bcrypt, libcurl's use of the system's root store in crypt32): delay-loaded, so
# that no executable imports them by name (at load time the program's own folder would be searched
# first). They are loaded at their first use through LoadLibrary, which takes them from the system
# folder alone once the program has called restrict_dll_search(). Each delay-import library is made
# from the functions of the toolchain's import library.
find_program(ORVANE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
find_program(ORVANE_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
set(ORVANE_DELAY_LOADED)
foreach(dll bcrypt crypt32)
  find_library(ORVANE_IMPORT_LIB_${dll} NAMES lib${dll}.a REQUIRED)
  set(def ${CMAKE_BINARY_DIR}/delay/${dll}.def)
  set(lib ${CMAKE_BINARY_DIR}/delay/lib${dll}_delay.a)
  if(NOT EXISTS ${lib} OR ${ORVANE_IMPORT_LIB_${dll}} IS_NEWER_THAN ${lib})
    execute_process(COMMAND ${ORVANE_NM} -g --defined-only ${ORVANE_IMPORT_LIB_${dll}}
      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
    set(content "LIBRARY ${dll}.dll\nEXPORTS\n")
    foreach(line ${functions})
      string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
      string(APPEND content "${name}\n")
    endforeach()
    file(WRITE ${def} "${content}")
    execute_process(COMMAND ${ORVANE_DLLTOOL} --input-def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND ORVANE_DELAY_LOADED ${lib})
endforeach()

add_library(orvane_deps INTERFACE)
target_include_directories(orvane_deps SYSTEM INTERFACE ${_deps}/include)
target_compile_definitions(orvane_deps INTERFACE
  YAML_DECLARE_STATIC U_STATIC_IMPLEMENTATION CURL_STATICLIB
  WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
# Order matters for static archives: users before what they use.
target_link_libraries(orvane_deps INTERFACE
  ${_deps}/lib/libcurl.a ${_deps}/lib/libssl.a ${_deps}/lib/libcrypto.a
  ${_deps}/lib/libre2.a ${_deps}/lib/libyaml.a ${_deps}/lib/libicuuc.a ${_deps}/lib/libicudata.a
  ws2_32 ${ORVANE_DELAY_LOADED} iphlpapi advapi32 shell32 user32)
