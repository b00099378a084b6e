#!/usr/bin/env bash
# Builds the Python package and installs it for Debian's python3 (/usr/bin/python3), installing
# the Debian packages the build needs first. With sudo when the prefix is not writable.
#   scripts/install-python.sh          into /usr/local (/usr/local/lib/python3.X/dist-packages/ccdlink)
#   scripts/install-python.sh PREFIX   into another prefix (then add its package directory to PYTHONPATH)
# It builds in build/, configured as scripts/test.sh and scripts/demo.sh configure it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,6s/^# \{0,1\}//p' "$0"
  exit 0
fi
prefix=${1:-/usr/local}
scripts/deps.sh
dir=$(scripts/configure.sh)
cmake --build "$dir" -j "$(nproc)" --target ccdlink_python
sudo=""
if [ "$(id -u)" -ne 0 ] && ! { mkdir -p "$prefix" 2>/dev/null && [ -w "$prefix" ]; }; then
  sudo="sudo"
fi
$sudo cmake --install "$dir" --component python --prefix "$prefix"
package=$(sed -n 's/^CCDLINK_PYTHON_INSTALL_DIR:STRING=//p' "$dir/CMakeCache.txt")
echo "installed the ccdlink package in $prefix/$package"
if [ "$prefix" = /usr/local ] || [ "$prefix" = /usr ]; then
  (cd / && /usr/bin/python3 -c 'import ccdlink; print("import ccdlink: ok,", ccdlink.__file__)')
fi
