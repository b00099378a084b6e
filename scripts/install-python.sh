#!/usr/bin/env bash
# Builds the Python package and installs it for Debian's python3 (/usr/bin/python3), installing
# the Debian packages the build needs first. With sudo when the prefix is not writable.
#   python/install.sh            into /usr/local (/usr/local/lib/python3.X/dist-packages/ccdlink)
#   python/install.sh PREFIX     into another prefix (then add its package directory to PYTHONPATH)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,5s/^# \{0,1\}//p' "$0"
  exit 0
fi
prefix=${1:-/usr/local}
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target ccdlink_python
sudo=""
if [ "$(id -u)" -ne 0 ] && ! { mkdir -p "$prefix" 2>/dev/null && [ -w "$prefix" ]; }; then
  sudo="sudo"
fi
$sudo cmake --install build --component python --prefix "$prefix"
dir=$(sed -n 's/^CCDLINK_PYTHON_INSTALL_DIR:STRING=//p' build/CMakeCache.txt)
echo "installed the ccdlink package in $prefix/$dir"
if [ "$prefix" = /usr/local ] || [ "$prefix" = /usr ]; then
  (cd / && /usr/bin/python3 -c 'import ccdlink; print("import ccdlink: ok,", ccdlink.__file__)')
fi
