# Cross-builds for 32-bit Windows with Debian's mingw-w64 compilers (g++-mingw-w64-i686-posix),
# whose POSIX thread model gives std::thread and std::mutex. Programs run here under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine (WINEPREFIX and WINEDEBUG come from the environment).
find_program(CCDLINK_WINE wine)
if(CCDLINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CCDLINK_WINE})
endif()
