#!/usr/bin/env bash
# The one configuration of build/ that scripts/demo.sh and scripts/test.sh share, so that
# whichever runs second reuses what the first built instead of reconfiguring and rebuilding.
#   scripts/configure.sh              configures build/ (warnings as errors)
#   scripts/configure.sh --sanitize   configures build-asan/ (AddressSanitizer and UBSan)
# Prints the folder it configured.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=(-G Ninja -DCCDLINK_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags+=(-DCCDLINK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCCDLINK_BUILD_BENCH=OFF)
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
echo "$dir"
