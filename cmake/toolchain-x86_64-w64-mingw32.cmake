# Cross-builds for 64-bit Windows with the mingw-w64 compilers (g++-mingw-w64-x86-64-posix).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CCDLINK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsCross.cmake)
