#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, in a tree of its own under WORK_DIR), shows its
# files and lintian's verdict, then installs it into this computer as an administrator would,
# checks what the installation made (the service's user, the unit enabled, the conffiles, the
# manual pages, the Python package), serves the simulated camera with the packaged
# configuration as the service's user (through setpriv, which stays the same process, so that
# SIGTERM reaches the server), reads it with "ccdlink info", stops it with SIGTERM (the sensor
# warms up first), and purges the package again. Whatever happens, the computer is
# left as it was: the package purged, and the user and group removed if the test made them.
# A computer where a ccdlink package is installed already is not touched (skipped, 77).
#   package_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
mkdir -p "$work"
tmp=$(mktemp -d /tmp/ccdlink-package.XXXXXX)
installed=no user_made=no server=""

cleanup() {
  status=$?
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ "$installed" = yes ]; then dpkg --purge ccdlink >/dev/null 2>&1 || true; fi
  if [ "$user_made" = yes ]; then
    userdel ccdlink 2>/dev/null || true
    groupdel ccdlink 2>/dev/null || true
  fi
  rm -rf "$tmp"
  exit $status
}
trap cleanup EXIT

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' ccdlink 2>/dev/null | grep -q "ok installed"; then
  echo "skipped: a ccdlink package is installed on this computer already; it is left alone"
  exit 77
fi

echo "== building the package"
deb=$(timeout 1500 "$src/scripts/package.sh" "$work/package-build" | tail -1)
echo "$deb"
echo "== its files"
dpkg-deb -c "$deb" | awk '{print $1, $6, $7, $8}'
echo "== its control fields"
dpkg-deb -f "$deb" Package Version Architecture Depends Suggests
echo "== its conffiles"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles
echo "== lintian"
lintian "$deb" | tee "$tmp/lintian" || true
echo "lintian: $(grep -c '^E:' "$tmp/lintian" || true) errors, $(grep -c '^W:' "$tmp/lintian" || true) warnings"
if grep -q '^E:' "$tmp/lintian"; then exit 1; fi

echo "== installing"
getent passwd ccdlink >/dev/null || user_made=yes
installed=yes
dpkg -i "$deb"
getent passwd ccdlink
id -nG ccdlink
dpkg-query -W -f='${Conffiles}\n' ccdlink | grep -q '/etc/ccdlink/server.conf'
dpkg-query -W -f='${Conffiles}\n' ccdlink | grep -q '/etc/logrotate.d/ccdlink'
# Enabled, so that the computer starts it at boot (without systemd running here, by the
# link that systemd would follow).
# The package's unit, not one that a "cmake --install" into /usr/local left, which systemd
# would prefer.
test "$(readlink /etc/systemd/system/multi-user.target.wants/ccdlink-server.service)" = /lib/systemd/system/ccdlink-server.service
echo "enabled: $(readlink /etc/systemd/system/multi-user.target.wants/ccdlink-server.service)"

echo "== systemd-analyze verify (the installed units and their manual page)"
cp /lib/systemd/system/ccdlink-server@.service "$tmp/ccdlink-server@camera2.service"
out=$(systemd-analyze verify /lib/systemd/system/ccdlink-server.service "$tmp/ccdlink-server@camera2.service" 2>&1) || {
  echo "$out"
  exit 1
}
[ -z "$out" ] || { echo "$out"; exit 1; }
echo "passed, nothing to say"

echo "== the manual pages hold every option of --help"
for program in ccdlink-server ccdlink; do
  page=/usr/share/man/man1/$program.1.gz
  for option in $("/usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    zcat "$page" | sed 's/\\-/-/g' | grep -q -- "$option" || { echo "$page lacks $option"; exit 1; }
  done
  echo "$page: $(zcat "$page" | wc -l) lines"
done
man -w ccdlink-server

echo "== the Python package for Debian's python3"
(cd / && /usr/bin/python3 -c 'import ccdlink; print(ccdlink.__file__); assert ccdlink.__file__.startswith("/usr/lib/python3/dist-packages/")')

echo "== the log rotation reads as logrotate reads it"
if command -v logrotate >/dev/null; then
  logrotate -d -s "$tmp/logrotate.state" /etc/logrotate.d/ccdlink 2>&1 | grep -v '^$' | head -5
  if logrotate -d -s "$tmp/logrotate.state" /etc/logrotate.d/ccdlink 2>&1 | grep -qi 'error'; then exit 1; fi
fi

echo "== serving with the packaged configuration as the user ccdlink"
/usr/bin/ccdlink-server --config /etc/ccdlink/server.conf --print-config | grep -E '^(driver|allow|port) '
log=$tmp/server.log
setpriv --reuid=ccdlink --regid=ccdlink --init-groups -- /usr/bin/ccdlink-server --config /etc/ccdlink/server.conf --driver sim \
  --bind 127.0.0.1 --port 0 --fast-cooling >"$log" 2>&1 &
server=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$log"; exit 1; }
echo "ccdlink info:"
timeout 30 /usr/bin/ccdlink --port "$port" info
# Cooled to -40 C on starting: once below -25 C, SIGTERM has a sensor to warm up.
for _ in $(seq 1 300); do
  t=$(timeout 30 /usr/bin/ccdlink --port "$port" call GetTemperature | sed -n 's/^lngTemperature=//p')
  [ -n "$t" ] && [ "$t" -lt -25 ] && break
  sleep 0.1
done
kill -TERM "$server"
status=0
wait "$server" || status=$?
server=""
echo "the server's log:"
cat "$log"
[ "$status" -eq 0 ]
grep -q 'stopping (terminate)' "$log"
grep -q 'warming up: sensor at -' "$log"
grep -q 'camera shut down' "$log"

echo "== removing"
dpkg --purge ccdlink
installed=no
for gone in /usr/bin/ccdlink-server /etc/ccdlink /lib/systemd/system/ccdlink-server.service \
  /etc/systemd/system/multi-user.target.wants/ccdlink-server.service /usr/lib/python3/dist-packages/ccdlink; do
  if [ -e "$gone" ] || [ -L "$gone" ]; then echo "left after the purge: $gone"; exit 1; fi
done
echo "purged; nothing of it is left"
