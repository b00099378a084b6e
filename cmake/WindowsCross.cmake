# What both Windows cross-builds share; a toolchain file sets CCDLINK_MINGW_TRIPLET (the
# compilers' prefix) and CMAKE_SYSTEM_PROCESSOR, then includes this. The compilers are those of
# the POSIX thread model, which gives std::thread and std::mutex. Programs run here under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${CCDLINK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CCDLINK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CCDLINK_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CCDLINK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine (WINEPREFIX and WINEDEBUG come from the environment). A 64-bit
# program through Wine's 64-bit loader itself: Debian's wine starts it from another process
# (start.exe), which a signal does not reach and which, with many at once, may outlive it.
find_program(CCDLINK_WINE wine)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
  find_program(CCDLINK_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
endif()
if(CCDLINK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CCDLINK_WINE64})
elseif(CCDLINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CCDLINK_WINE})
endif()
