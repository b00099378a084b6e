#!/usr/bin/env bash
# Builds the library as a release (build-release/) and runs the benchmark over loopback.
#   scripts/bench.sh                 the full run (a few minutes)
#   scripts/bench.sh --quick         tiny sizes, a few seconds
#   scripts/bench.sh --wine ...      also cross-builds the 32-bit Windows benchmark
#                                    (build-windows-bench/) and measures it under Wine
#   scripts/bench.sh --rounds 9 ...  any option of build-release/bench/ccdlink-bench (--help lists them)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
# ZeroMQ's one-message transfer, a reference row of the benchmark only.
need libzmq3-dev

args=()
wine=""
for a in "$@"; do
  if [ "$a" = "--wine" ]; then wine=1; else args+=("$a"); fi
done
dir=$(scripts/configure.sh --release)
cmake --build "$dir" -j "$(nproc)" --target ccdlink-bench
if [ -n "$wine" ]; then
  need g++-mingw-w64-i686-posix wine wine32:i386
  win=build-windows-bench
  cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCCDLINK_BUILD_TESTS=OFF -DCCDLINK_BUILD_TOOLS=OFF -DCCDLINK_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$win" -j "$(nproc)" --target ccdlink-bench-windows
  export WINEPREFIX=$PWD/$win/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k 2>/dev/null || true' EXIT
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
  exe=$(find "$win" -name ccdlink-bench-windows.exe | head -1)
  args+=(--wine "$PWD/$exe")
fi
echo "nproc: $(nproc)"
"$dir"/bench/ccdlink-bench "${args[@]}"
