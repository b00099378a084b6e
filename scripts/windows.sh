#!/usr/bin/env bash
# Cross-builds for Windows with mingw-w64 and runs the Windows tests under Wine.
#   build-windows/bin/       32-bit, the build that matters (camera drivers are 32-bit DLLs):
#                            ccdlink-server.exe, ccdlink.exe, libccdlink.dll (and libccdlink.a),
#                            the C interface ccdlink_c.dll (its import libraries in capi/), the
#                            simulated camera as atmcd32d.dll, the test programs
#   build-windows-x64/bin/   the same for 64-bit Windows
#   build-windows*/ccdlink-VERSION-win32.zip (win64)   the zip for an instrument computer, and
#                            ccdlink-VERSION-win32-debug.zip the debug information of its programs
# CFITSIO, libpng and zlib are built for each toolchain into build-windows*/libraries once
# (scripts/windows-libraries.sh).
# Installs what is missing (the compilers, Wine with its 32-bit part), runs the tests of both
# builds under Wine (WINEPREFIX in build-windows/, WINEDEBUG=-all), then the tests between a
# Linux and the 32-bit Windows build (tests/windows/cross_test.sh), for which it builds the
# Linux programs in build/ (configured as scripts/test.sh configures it).
#   scripts/windows.sh               build and test
#   scripts/windows.sh --build-only  build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# llvm-dlltool makes the MSVC import library of ccdlink_c.dll; lld-link links the test program
# that MSVC would build against it.
pkgs=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 iproute2 llvm lld)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  # Wine's 32-bit part comes from the i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
prefix=$PWD/build-windows/wine-prefix
for arch in i686 x86_64; do
  dir=build-windows
  [ "$arch" = i686 ] || dir=build-windows-x64
  # CFITSIO, libpng and zlib for this toolchain, built once into the build folder.
  scripts/windows-libraries.sh $arch-w64-mingw32 "$dir/libraries" build-windows/library-sources
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$arch-w64-mingw32.cmake -DCCDLINK_WERROR=ON \
    -DCCDLINK_BUILD_BENCH=OFF -DCCDLINK_WINE_PREFIX="$prefix" -DCCDLINK_WINDOWS_LIBRARIES="$PWD/$dir/libraries" -DCCDLINK_TOOLS_FITS_PNG=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The zip for an instrument computer, and its debug information beside it.
  cmake --build "$dir" --target debug-package >/dev/null
  (cd "$dir" && cpack >/dev/null)
  ls -l "$dir"/ccdlink-*.zip | awk '{ print $5, $9 }'
done
[ "${1:-}" = "--build-only" ] && exit 0

# One prefix for both builds, made before the tests start at once in it. Its server is ended
# when this script ends.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$prefix/system.reg" ]; then
  echo "making the Wine prefix $prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w  # its first start finished before the tests start at once in it
fi

ctest --test-dir build-windows --output-on-failure -j "$jobs"
ctest --test-dir build-windows-x64 --output-on-failure -j "$jobs"

linux=$(scripts/configure.sh)
cmake --build "$linux" -j "$jobs" --target ccdlink-server ccdlink_client ccdlink_simcam driver_image
tests/windows/cross_test.sh "$linux" build-windows build-windows-x64
