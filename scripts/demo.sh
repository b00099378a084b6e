#!/usr/bin/env bash
# Installs what is missing, builds, and runs "ccdlink demo" in ./demo-output: a simulated camera
# served in-process, cooled, a spectrum and an image acquired and written as FITS and PNG.
# The build is the one scripts/test.sh uses (build/, configured by scripts/configure.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=$(scripts/configure.sh)
cmake --build "$dir" -j "$(nproc)" --target ccdlink-server ccdlink_client
build/tools/ccdlink demo --dir demo-output
