# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads flavour, which has
# std::thread), running the built programs under Wine.
#
# ORVANE_WIN_DEPS names the static dependency prefix made by scripts/win-deps; it may also come
# from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_orvane_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_orvane_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_orvane_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_orvane_triple}-windres)
set(CMAKE_AR ${_orvane_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_orvane_triple}-ranlib CACHE FILEPATH "")

if(NOT ORVANE_WIN_DEPS AND DEFINED ENV{ORVANE_WIN_DEPS})
  set(ORVANE_WIN_DEPS $ENV{ORVANE_WIN_DEPS})
endif()
set(ORVANE_WIN_DEPS "${ORVANE_WIN_DEPS}" CACHE PATH "Static mingw-w64 dependency prefix")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_orvane_triple} ${ORVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in: without it the programs look for libwinpthread-1.dll and the GCC runtime
# DLLs, which Wine does not have.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ORVANE_WINE NAMES wine wine64)
if(ORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_WINE})
endif()
