# Cross-builds for 32-bit Windows, the driver's, with the mingw-w64 compilers
# (g++-mingw-w64-i686-posix).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CCDLINK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsCross.cmake)
