#!/usr/bin/env bash
# "cmake --install --prefix PREFIX" puts every file under PREFIX, the service's files too (the
# units, the configuration, the log rotation), and nothing anywhere else: staged under a
# DESTDIR of the test's, anything outside DESTDIR/PREFIX would be a file that an install by
# hand writes into this computer's own folders.
#   install_prefix_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d /tmp/ccdlink-prefix.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
DESTDIR=$tmp/root timeout 120 cmake --install "$build" --prefix /opt/ccdlink-test >/dev/null
outside=$(cd "$tmp/root" && find . -type f -o -type l | grep -v '^\./opt/ccdlink-test/' || true)
if [ -n "$outside" ]; then
  echo "installed outside the prefix:"
  echo "$outside"
  exit 1
fi
for f in lib/systemd/system/ccdlink-server.service lib/systemd/system/ccdlink-server@.service \
  etc/ccdlink/server.conf etc/logrotate.d/ccdlink bin/ccdlink-server; do
  test -e "$tmp/root/opt/ccdlink-test/$f" || { echo "missing: $f"; exit 1; }
done
echo "every file under the prefix: $(cd "$tmp/root" && find . -type f | wc -l) files"
