#!/usr/bin/env bash
# Builds the libraries that ccdlink.exe writes FITS and PNG files with (CFITSIO, libpng) for one
# Windows toolchain, from Debian's source packages, with zlib from Debian's mingw-w64 package.
# Static libraries and their headers go to PREFIX (lib/, include/), with their licences in
# PREFIX/licences/. A second run with the same source versions builds nothing.
#   scripts/windows-libraries.sh TRIPLET PREFIX     (TRIPLET: i686-w64-mingw32 or x86_64-w64-mingw32)
set -euo pipefail
cd "$(dirname "$0")/.."
triplet=$1
prefix=$(mkdir -p "$2" && cd "$2" && pwd)
root=$PWD
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(cfitsio libpng1.6)

# apt-get with a few tries: another program may hold its lock for a while.
apt_retry() {
  local try
  for try in 1 2 3 4 5 6; do
    if DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=120 "$@"; then return 0; fi
    [ "$try" -eq 6 ] || sleep 20
  done
  return 1
}

# The source packages' versions, from the package lists (deb-src entries added when the
# system has none: the same archives as its binary packages).
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
if [ -z "$(source_version cfitsio)" ]; then
  list=/etc/apt/sources.list.d/ccdlink-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  else
    list=/etc/apt/sources.list.d/ccdlink-deb-src.list
    grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' | $sudo tee "$list" >/dev/null
  fi
  echo "added source package entries: $list"
  apt_retry update -qq
fi
needed=()
for p in dpkg-dev libz-mingw-w64-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || needed+=("$p")
done
if [ ${#needed[@]} -gt 0 ]; then
  echo "installing: ${needed[*]}"
  apt_retry install -y -qq "${needed[@]}" >/dev/null
fi

versions=""
for p in "${packages[@]}"; do versions+="$p=$(source_version "$p") "; done
versions+="zlib=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
versions+=" script=$(sha256sum "$0" | cut -c1-16)"
stamp=$prefix/versions.txt
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ]; then
  exit 0
fi
echo "building for $triplet: $versions"
rm -rf "$prefix"
mkdir -p "$prefix/lib" "$prefix/include" "$prefix/licences"

# The sources, unpacked once for both toolchains in SOURCES (default: beside the prefix). The
# newest version whose source package comes whole is unpacked with Debian's patches; where an
# archive serves only the upstream tarball of a version, that tarball is used once it matches
# the checksum that the version's signed description gives.
sources=${3:-$(dirname "$prefix")/windows-library-sources}
mkdir -p "$sources"
unpacked=()
for p in "${packages[@]}"; do
  found=""
  for v in $(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -Vr | uniq); do
    dir=$sources/$p-$v
    if [ -f "$dir/.unpacked" ]; then found=$dir; break; fi
    rm -rf "$dir" "$dir.download"
    mkdir -p "$dir.download"
    if (cd "$dir.download" && $sudo apt-get -o DPkg::Lock::Timeout=120 source -qq "$p=$v" >/dev/null 2>&1); then
      top=$(find "$dir.download" -mindepth 1 -maxdepth 1 -type d | head -n 1)
      [ -n "$top" ] && mv "$top" "$dir" && echo "with Debian's patches" >"$dir/.unpacked"
    else
      dsc=$(ls "$dir.download"/*.dsc 2>/dev/null | head -n 1 || true)
      orig=$(ls "$dir.download"/*.orig.tar.* 2>/dev/null | head -n 1 || true)
      if [ -n "$dsc" ] && [ -n "$orig" ] &&
         grep -q "^ $(sha256sum "$orig" | cut -d' ' -f1) [0-9]* $(basename "$orig")\$" "$dsc"; then
        mkdir -p "$dir"
        tar -xf "$orig" -C "$dir" --strip-components=1
        echo "upstream tarball" >"$dir/.unpacked"
      fi
    fi
    rm -rf "$dir.download"
    if [ -f "$dir/.unpacked" ]; then found=$dir; break; fi
  done
  [ -n "$found" ] || { echo "no source package of $p could be fetched" >&2; exit 1; }
  unpacked+=("$found")
done
cfitsio=${unpacked[0]}
libpng=${unpacked[1]}

# zlib: Debian's build for this toolchain, taken into the prefix so that one folder holds all.
zlib_root=/usr/$triplet
cp "$zlib_root/include/zlib.h" "$zlib_root/include/zconf.h" "$prefix/include/"
cp "$zlib_root/lib/libz.a" "$prefix/lib/"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licences/zlib.txt"

arch=${triplet%%-*}
toolchain=$root/cmake/toolchain-$arch-w64-mingw32.cmake
[ "$arch" = x86_64 ] && toolchain=$root/cmake/toolchain-x86_64-w64-mingw32.cmake
work=$prefix/build
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF
        -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" -Wno-dev)

# libpng: the static library only, without its programs and tests.
cmake -S "$libpng" -B "$work/libpng" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON >/dev/null
cmake --build "$work/libpng" -j 6 >/dev/null
cmake --install "$work/libpng" >/dev/null
cp "$libpng/LICENSE" "$prefix/licences/libpng.txt"

# CFITSIO: without network access (curl) and threads, the static library only.
cmake -S "$cfitsio" -B "$work/cfitsio" "${common[@]}" -DUSE_CURL=OFF -DUSE_PTHREADS=OFF -DUSE_BZIP2=OFF \
  -DTESTS=OFF -DUTILS=OFF >/dev/null
cmake --build "$work/cfitsio" -j 6 --target cfitsio >/dev/null
cmake --install "$work/cfitsio" >/dev/null 2>&1 || true
cp "$cfitsio/licenses/License.txt" "$prefix/licences/cfitsio.txt" 2>/dev/null ||
  cp "$cfitsio/License.txt" "$prefix/licences/cfitsio.txt"
rm -rf "$work"
echo "$versions" >"$stamp"
