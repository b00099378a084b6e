#!/usr/bin/env bash
# The build's systemd units pass "systemd-analyze verify" without a word, the one server and
# an instance of the template, with their program replaced by the build's (which is not yet
# where the units say); the package's test verifies them installed, manual pages included.
#   units_test.sh PACKAGING_DIR SERVER_EXE
set -euo pipefail
packaging=$1 server=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (Debian's systemd; scripts/deps.sh)"; exit 1; }
tmp=$(mktemp -d /tmp/ccdlink-units.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

for unit in ccdlink-server.service ccdlink-server@.service; do
  grep -q '^ExecStart=/.*/ccdlink-server --config /' "$packaging/$unit"
  sed "s|^ExecStart=[^ ]*/ccdlink-server |ExecStart=$server |" "$packaging/$unit" >"$tmp/$unit"
done
# An instance is the template under the instance's name.
cp "$tmp/ccdlink-server@.service" "$tmp/ccdlink-server@camera2.service"
echo "systemd-analyze verify ccdlink-server.service ccdlink-server@camera2.service:"
if ! out=$(systemd-analyze verify --man=no "$tmp/ccdlink-server.service" "$tmp/ccdlink-server@camera2.service" 2>&1) ||
  [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "passed, nothing to say"

# The stop time limit exceeds the warm-up's default limit, which the server's help states.
stop=$(sed -n 's/^TimeoutStopSec=//p' "$tmp/ccdlink-server.service")
warmup=$("$server" --print-config | sed -n 's/^warmup-timeout = //p')
echo "TimeoutStopSec=$stop, warm-up time limit $warmup s"
[ "$stop" -gt "$warmup" ]
# The template reads the file of its instance.
grep -q '^ExecStart=.* --config .*/%i\.conf$' "$tmp/ccdlink-server@.service"

