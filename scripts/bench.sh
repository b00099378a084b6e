#!/usr/bin/env bash
# Builds the library as a release (build-release/) and runs the benchmark over loopback.
#   scripts/bench.sh                 the full run (a minute or so)
#   scripts/bench.sh --quick         tiny sizes, a few seconds
#   scripts/bench.sh --rounds 9 ...  any option of build-release/bench/ccdlink-bench (--help lists them)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=$(scripts/configure.sh --release)
cmake --build "$dir" -j "$(nproc)" --target ccdlink-bench
echo "nproc: $(nproc)"
exec "$dir"/bench/ccdlink-bench "$@"
