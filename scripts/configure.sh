#!/usr/bin/env bash
# The one configuration of build/ that scripts/demo.sh and scripts/test.sh share, so that
# whichever runs second reuses what the first built instead of reconfiguring and rebuilding.
#   scripts/configure.sh              configures build/ (warnings as errors)
#   scripts/configure.sh --sanitize   configures build-asan/ (AddressSanitizer and UBSan)
#   scripts/configure.sh --release    configures build-release/ (optimised as a release, no tests;
#                                     the benchmark's build)
# Prints the folder it configured.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=(-G Ninja -DCCDLINK_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags+=(-DCCDLINK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCCDLINK_BUILD_BENCH=OFF)
elif [ "${1:-}" = "--release" ]; then
  dir=build-release
  flags+=(-DCMAKE_BUILD_TYPE=Release -DCCDLINK_BUILD_TESTS=OFF)
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
echo "$dir"
