#!/usr/bin/env bash
# Installs what is missing, builds, and runs "ccdlink demo" in ./demo-output: a simulated camera
# served in-process, cooled, a spectrum and an image acquired and written as FITS and PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target ccdlink-server ccdlink_client
mkdir -p demo-output
cd demo-output
../build/tools/ccdlink demo
