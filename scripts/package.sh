#!/usr/bin/env bash
# Builds the Debian package of everything that "cmake --install" installs, in a tree of its own
# configured for the prefix /usr (the configuration in /etc, the units in /lib/systemd/system,
# the Python package in Debian's python3 folder), as a release, warnings as errors; then checks
# it with lintian. Prints the package's path on the last line.
#   scripts/package.sh [BUILD_DIR]     default build-package/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=${1:-build-package}
cmake -S . -B "$dir" -G Ninja -DCCDLINK_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCCDLINK_BUILD_TESTS=OFF -DCCDLINK_BUILD_BENCH=OFF -DCCDLINK_PYTHON_INSTALL_DIR=lib/python3/dist-packages >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
rm -f "$dir"/ccdlink_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/ccdlink_*.deb)
# Errors fail; the warnings left are those of one package that holds everything (README).
lintian --fail-on error "$deb" >&2 || {
  echo "lintian found errors in $deb" >&2
  exit 1
}
realpath "$deb"
