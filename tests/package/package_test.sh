#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, in a tree of its own under WORK_DIR), shows its
# files and lintian's verdict, then installs it into this computer as an administrator would
# and checks what the installation made: the service's user, the unit enabled, the conffiles,
# the manual pages, the Python package, the units as systemd-analyze sees them. It serves the
# simulated camera with the packaged configuration as the service's user (through setpriv,
# which stays the same process, so that SIGTERM reaches the server), reads it with "ccdlink
# info" and stops it with SIGTERM (the sensor warms up first); boots systemd in a container to
# run the service from its unit (started, stopped with the warm-up, started again after a
# crash); and purges the package again. Whatever happens, the computer is left as it was: the
# package purged, and the user and group removed if the test made them. A computer where a
# ccdlink package is installed already is not touched (skipped, 77).
#   package_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
mkdir -p "$work"
tmp=$(mktemp -d /tmp/ccdlink-package.XXXXXX)
installed=no user_made=no server="" container=""

# Reads all of its input, then tells whether it holds the pattern: "cmd | grep -q" may end
# before cmd has written everything, which pipefail would take for cmd's failure.
has() {
  local text
  text=$(cat)
  grep -q -- "$1" <<<"$text"
}

cleanup() {
  status=$?
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ -n "$container" ]; then
    kill "$container" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$container" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$container" 2>/dev/null || true
    wait "$container" 2>/dev/null || true
  fi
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
if dpkg-query -W -f='${Status}' ccdlink 2>/dev/null | has "ok installed"; then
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
dpkg-query -W -f='${Conffiles}\n' ccdlink | has '/etc/ccdlink/server.conf'
dpkg-query -W -f='${Conffiles}\n' ccdlink | has '/etc/logrotate.d/ccdlink'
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
  # Read whole first: grep -q ends early, which pipefail would take for zcat's failure.
  zcat "$page" | sed 's/\\-/-/g' >"$tmp/page"
  "/usr/bin/$program" --help >"$tmp/help"
  for option in $(grep -o -- '--[a-z][a-z-]*' "$tmp/help" | sort -u); do
    grep -q -- "$option" "$tmp/page" || { echo "$page lacks $option"; exit 1; }
  done
  echo "$page: $(wc -l <"$tmp/page") lines, every option of --help"
done
man -w ccdlink-server

echo "== the Python package for Debian's python3"
(cd / && /usr/bin/python3 -c 'import ccdlink; print(ccdlink.__file__); assert ccdlink.__file__.startswith("/usr/lib/python3/dist-packages/")')

echo "== the log rotation reads as logrotate reads it"
if command -v logrotate >/dev/null; then
  logrotate -d -s "$tmp/logrotate.state" /etc/logrotate.d/ccdlink >"$tmp/logrotate.out" 2>&1
  sed -n '2,6p' "$tmp/logrotate.out"
  if grep -q '[Ee]rror' "$tmp/logrotate.out"; then cat "$tmp/logrotate.out"; exit 1; fi
fi

echo "== serving with the packaged configuration as the user ccdlink"
/usr/bin/ccdlink-server --config /etc/ccdlink/server.conf --print-config | grep -E '^(driver|allow|port) '
# Without the camera's driver on this computer, the packaged file's service says what to change.
status=0
setpriv --reuid=ccdlink --regid=ccdlink --init-groups -- /usr/bin/ccdlink-server --config /etc/ccdlink/server.conf \
  --bind 127.0.0.1 --port 0 >"$tmp/no-driver.out" 2>&1 || status=$?
cat "$tmp/no-driver.out"
if [ "$status" -ne 1 ] || ! grep -q '^ccdlink-server: /etc/ccdlink/server.conf:[0-9]*: no camera driver atmcd32d.dll found: give the driver library.s path (driver = PATH), or driver = sim for a simulated camera$' "$tmp/no-driver.out"; then
  echo "the packaged configuration without the camera's driver: status $status, not the one line that says what to change"
  exit 1
fi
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

echo "== the service under systemd, in a container booted from this computer's /usr and /etc"
# This computer's systemd is not its first process: systemd-nspawn boots systemd as the first
# process of a container that sees /usr read-only, /etc through an overlay whose changes stay
# in the test's folder (the packaged file, with the simulated camera), an empty /var and a
# network of its own. The package's unit, enabled by the installation, starts at boot.
if command -v systemd-nspawn >/dev/null; then
  root=$tmp/container upper=$tmp/etc-upper
  mkdir -p "$root"/usr/lib "$root"/etc "$upper"/ccdlink
  for link in bin lib lib64 sbin; do
    if [ -L "/$link" ]; then ln -s "$(readlink "/$link")" "$root/$link"; fi
  done
  cp /usr/lib/os-release "$root/usr/lib/"
  # The camera's own warm-up speed (not --fast-cooling): 2 s from -40 C to -20 C.
  sed -e 's/^driver = .*/driver = sim/' /etc/ccdlink/server.conf >"$upper/ccdlink/server.conf"
  systemd-nspawn --quiet --directory="$root" --bind-ro=/usr --overlay="/etc:$upper:/etc" --tmpfs=/var \
    --private-network --register=no --keep-unit --machine="ccdlink-test-$$" --boot --console=pipe \
    >"$tmp/container.log" 2>&1 &
  container=$!
  init=""
  for _ in $(seq 1 300); do
    init=$(ps -o pid= --ppid "$container" | tr -d ' ' || true)
    [ -n "$init" ] && nsenter -t "$init" -a true 2>/dev/null && break
    kill -0 "$container" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$init" ] || { echo "the container did not start:"; cat "$tmp/container.log"; exit 1; }
  inside() { nsenter -t "$init" -a "$@"; }
  timeout 120 nsenter -t "$init" -a systemctl is-system-running --wait >/dev/null 2>&1 || true
  for _ in $(seq 1 300); do
    [ "$(inside systemctl show -P StatusText ccdlink-server 2>/dev/null)" != "" ] && break
    sleep 0.1
  done
  shown=$(inside systemctl status --no-pager ccdlink-server)
  sed -n "1,9p" <<<"$shown"
  inside systemctl is-active ccdlink-server
  inside systemctl show -P StatusText ccdlink-server | has '^listening on \*:4100'
  pid=$(inside systemctl show -P MainPID ccdlink-server)
  inside ps -o user=,group=,supgrp= -p "$pid"
  [ "$(inside ps -o user= -p "$pid")" = ccdlink ]
  inside grep -q '^CapEff:.0000000000000000$' "/proc/$pid/status"
  echo "ccdlink info, inside:"
  timeout 30 nsenter -t "$init" -a /usr/bin/ccdlink info
  # Cooled to -40 C on starting; stopped once cold, with the sensor warming up first.
  for _ in $(seq 1 300); do
    t=$(timeout 30 nsenter -t "$init" -a /usr/bin/ccdlink call GetTemperature | sed -n 's/^lngTemperature=//p')
    [ -n "$t" ] && [ "$t" -lt -25 ] && break
    sleep 0.1
  done
  timeout 120 nsenter -t "$init" -a systemctl stop ccdlink-server
  inside journalctl --no-pager -u ccdlink-server -o short-precise | grep -v -e 'GetTemperature' -e 'client 127' | tail -12
  inside journalctl --no-pager -u ccdlink-server | has 'warming up: sensor at -'
  inside journalctl --no-pager -u ccdlink-server | has 'camera shut down'
  inside journalctl --no-pager -u ccdlink-server | has 'Deactivated successfully'
  # A crash: started again.
  inside systemctl start ccdlink-server
  old=$(inside systemctl show -P MainPID ccdlink-server)
  inside systemctl kill --kill-whom=main --signal=SIGSEGV ccdlink-server
  for _ in $(seq 1 600); do
    now=$(inside systemctl show -P MainPID ccdlink-server)
    [ "$now" != 0 ] && [ "$now" != "$old" ] && inside systemctl is-active --quiet ccdlink-server && break
    sleep 0.1
  done
  inside journalctl --no-pager -u ccdlink-server | grep -E 'SEGV|Scheduled restart' | tail -2
  [ "$now" != "$old" ] && inside systemctl is-active --quiet ccdlink-server
  echo "started again after the crash, process $now"
  # A second camera from the template, with a log file of its own, rotated by the packaged
  # rule: the server writes on into the new file.
  if command -v logrotate >/dev/null; then
    printf 'driver = sim\nport = 4101\nallow = 127.0.0.1\nno-warmup = yes\nlog-file = /var/log/ccdlink/camera2.log\n' |
      inside sh -c 'cat >/etc/ccdlink/camera2.conf'
    inside systemctl start ccdlink-server@camera2
    shown=$(inside systemctl status --no-pager ccdlink-server@camera2)
    sed -n "1,3p" <<<"$shown"
    for _ in $(seq 1 300); do inside grep -q 'listening on' /var/log/ccdlink/camera2.log 2>/dev/null && break; sleep 0.1; done
    timeout 60 nsenter -t "$init" -a logrotate -f -s /run/logrotate-test.state /etc/logrotate.d/ccdlink
    # SIGHUP reaches the server a moment after logrotate has sent it: ask until a line is in the
    # new file.
    for _ in $(seq 1 100); do
      timeout 30 nsenter -t "$init" -a /usr/bin/ccdlink --port 4101 call GetDetector >/dev/null
      inside grep -q 'GetDetector' /var/log/ccdlink/camera2.log 2>/dev/null && break
      sleep 0.2
    done
    inside ls -l /var/log/ccdlink
    inside grep -q 'listening on' /var/log/ccdlink/camera2.log.1
    inside grep -q 'GetDetector' /var/log/ccdlink/camera2.log
    echo "rotated: the server writes into the new camera2.log"
  fi
  inside systemctl poweroff || true
  for _ in $(seq 1 600); do kill -0 "$container" 2>/dev/null || break; sleep 0.1; done
  wait "$container" 2>/dev/null || true
  container=""
else
  echo "skipped: no systemd-nspawn (Debian's systemd-container) to boot systemd in"
fi

echo "== removing"
dpkg --purge ccdlink
installed=no
for gone in /usr/bin/ccdlink-server /etc/ccdlink /lib/systemd/system/ccdlink-server.service \
  /etc/systemd/system/multi-user.target.wants/ccdlink-server.service /usr/lib/python3/dist-packages/ccdlink; do
  if [ -e "$gone" ] || [ -L "$gone" ]; then echo "left after the purge: $gone"; exit 1; fi
done
echo "purged; nothing of it is left"
