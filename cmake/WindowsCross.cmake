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
# Test programs run under Wine (WINEPREFIX and WINEDEBUG come from the environment).
find_program(CCDLINK_WINE wine)
if(CCDLINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CCDLINK_WINE})
endif()
