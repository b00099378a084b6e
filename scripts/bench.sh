#!/usr/bin/env bash
# Builds the library with optimisation and runs the benchmark over loopback.
#   scripts/bench.sh                 the full run (a minute or so)
#   scripts/bench.sh --quick         tiny sizes, a few seconds
#   scripts/bench.sh --rounds 9 ...  any option of build/bench/ccdlink-bench (--help lists them)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCCDLINK_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target ccdlink-bench
echo "nproc: $(nproc)"
exec build/bench/ccdlink-bench "$@"
