#!/usr/bin/env bash
# A Linux and a Windows build together over loopback, the Windows programs under Wine:
# - ccdlink-server.exe, given the driver atmcd32d.dll by name (found beside the program), serves
#   the Linux ccdlink, whose downloaded image must equal what that driver gives in a fresh
#   process (driver_image.exe); the served connection has keepalive on; Ctrl-C stops the
#   server gently;
# - the Linux ccdlink-server serves ccdlink.exe, whose image must equal the Linux driver's;
#   asked for a FITS file as well it says in one line that it writes none, before the camera
#   exposes and before any file is made; Ctrl-C ends its wait for the cooler; ccdlink.exe web
#   serves the camera's state and a CSV download, refuses another name, and stops at Ctrl-C.
# Every wait is bounded. Ends with "N passed, N failed".
#   cross_test.sh LINUX_BUILD WINDOWS_BUILD     (WINEPREFIX and WINEDEBUG from the caller)
set -uo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
bin=$windows/bin
tmp=$(mktemp -d /tmp/ccdlink-cross.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok      $what"
  else
    failed=$((failed + 1))
    echo "FAILED  $what"
  fi
}

# The port a server prints once it listens (within 30 s), or nothing.
port_of() {
  local log=$1 p
  for _ in $(seq 300); do
    p=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
    if [ -n "$p" ]; then
      echo "$p"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits (up to 20 s) for a background process to end; its exit status, or 124.
ended() {
  local pid=$1
  for _ in $(seq 200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.1
  done
  return 124
}

same_image() {  # reference download: equal, and 256 rows of 1024 values
  cmp -s "$1" "$2" && [ "$(wc -l <"$1")" -eq 256 ] && [ "$(head -n 1 "$1" | tr ',' '\n' | wc -l)" -eq 1024 ]
}

stopped_gently() {
  grep -q 'stopping (interrupt)' "$1" && grep -q 'cooler off' "$1" && grep -q 'camera shut down' "$1"
}

exposure=0.05

# ---- the Windows server, the Linux client ------------------------------------------------------
cd "$tmp"
wine "$bin/ccdlink-server.exe" --driver atmcd32d.dll --bind 127.0.0.1 --port 0 --no-warmup >wserver.log 2>&1 &
wserver=$!
pids+=("$wserver")
if wport=$(port_of wserver.log); then
  check "ccdlink-server.exe starts with the date and time" grep -Eq 'Server mode started: [^ ]+ [^ ]+' wserver.log
  "$linux/tools/ccdlink" --port "$wport" acquire --exposure "$exposure" --out from-windows.csv >/dev/null
  wine "$bin/driver_image.exe" --exposure "$exposure" reference-windows.csv
  check "the Linux client downloads the Windows server's image whole" same_image reference-windows.csv from-windows.csv

  # A connection held open: the server's end has its keepalive timer running from 20 s. The
  # system has the connection before the server has accepted it and set its keepalive: asked
  # until the timer shows (at most 10 s).
  exec 3<>"/dev/tcp/127.0.0.1/$wport"
  timer=""
  for _ in $(seq 100); do
    timer=$(ss -tnoH state established "( sport = :$wport )" 2>/dev/null)
    grep -q 'timer:(keepalive' <<<"$timer" && break
    sleep 0.1
  done
  exec 3>&-
  check "the Windows server's connection has keepalive after 20 s idle" grep -Eq 'timer:\(keepalive,(1[0-9]|20)(\.[0-9]+)?sec' <<<"$timer"

  kill -INT "$wserver"
  ended "$wserver"
  status=$?
  check "Ctrl-C stops ccdlink-server.exe gently (status $status)" test "$status" -eq 0
  check "... turning the cooler off and shutting the camera down" stopped_gently wserver.log
else
  check "ccdlink-server.exe listens" false
fi
[ "$failed" -eq 0 ] || cat wserver.log

# ---- the Linux server, the Windows client ------------------------------------------------------
"$linux/tools/ccdlink-server" --bind 127.0.0.1 --port 0 --no-warmup >lserver.log 2>&1 &
lserver=$!
pids+=("$lserver")
if lport=$(port_of lserver.log); then
  status=0
  wine "$bin/ccdlink.exe" --port "$lport" acquire --exposure "$exposure" --out from-linux.csv --out from-linux.fits \
    >wclient.out 2>wclient.err || status=$?
  check "ccdlink.exe says in one line that it writes no FITS file (status $status)" \
    test "$status" -eq 2 -a "$(wc -l <wclient.err)" -eq 1 -a ! -e from-linux.fits -a ! -e from-linux.csv
  grep -q 'no FITS' wclient.err || cat wclient.err
  check "... before the camera exposes" test "$(grep -c StartAcquisition lserver.log)" -eq 0
  wine "$bin/ccdlink.exe" --port "$lport" acquire --exposure "$exposure" --out from-linux.csv >wclient.out 2>wclient.err
  "$linux/tests/driver_image" --library "$linux/sim/libccdlink_simcam.so" --exposure "$exposure" reference-linux.csv
  check "ccdlink.exe downloads the Linux server's image whole" same_image reference-linux.csv from-linux.csv

  wine "$bin/ccdlink.exe" --port "$lport" cool -60 --wait >wcool.out 2>wcool.err &
  wcool=$!
  pids+=("$wcool")
  # Its first line of the wait: the program runs and handles Ctrl-C.
  for _ in $(seq 200); do
    grep -q 'temperature' wcool.out && break
    sleep 0.1
  done
  kill -INT "$wcool"
  ended "$wcool"
  status=$?
  check "Ctrl-C ends ccdlink.exe's wait with status 130 (status $status)" test "$status" -eq 130
  grep -q interrupted wcool.err || cat wcool.err

  # ccdlink.exe web: its page answers, an acquisition downloads as CSV (the formats this build
  # writes), another name is refused, and Ctrl-C stops it.
  wine "$bin/ccdlink.exe" --port "$lport" web --listen 127.0.0.1:0 --require-token >wweb.out 2>&1 &
  wweb=$!
  pids+=("$wweb")
  webport=""
  for _ in $(seq 300); do
    webport=$(tr -d '\r' <wweb.out | sed -n 's|.*the page at http://127\.0\.0\.1:\([0-9][0-9]*\)/.*|\1|p')
    [ -n "$webport" ] && break
    sleep 0.1
  done
  token=$(tr -d '\r' <wweb.out | sed -n 's/.*?token=\([0-9a-f]*\)$/\1/p')
  web=(curl -s -m 10 -H "Authorization: Bearer $token")
  for _ in $(seq 100); do
    "${web[@]}" "http://127.0.0.1:$webport/api/state" 2>/dev/null | grep -q '"state":"connected"' && break
    sleep 0.1
  done
  check "ccdlink.exe web serves the camera's state" \
    grep -q '"downloads":\["csv"\]' <("${web[@]}" "http://127.0.0.1:$webport/api/state")
  "${web[@]}" -H 'Content-Type: application/json' -d '{"exposure": 0.05}' "http://127.0.0.1:$webport/api/acquire" >/dev/null
  for _ in $(seq 100); do
    "${web[@]}" "http://127.0.0.1:$webport/api/state" | grep -q '"result":{' && break
    sleep 0.1
  done
  "${web[@]}" -o from-web.csv "http://127.0.0.1:$webport/api/download/csv"
  check "... and its acquisition as CSV, 256 rows of 1024 values" \
    test "$(wc -l <from-web.csv)" -eq 256 -a "$(head -n 1 from-web.csv | tr ',' '\n' | wc -l)" -eq 1024
  check "... refusing a request for another name" \
    test "$("${web[@]}" -o /dev/null -w '%{http_code}' -H 'Host: evil.test' "http://127.0.0.1:$webport/api/state")" = 421
  kill -INT "$wweb"
  ended "$wweb"
  status=$?
  check "Ctrl-C stops ccdlink.exe web (status $status)" test "$status" -eq 0
  [ "$failed" -eq 0 ] || cat wweb.out
  kill -INT "$lserver"
  ended "$lserver" >/dev/null
else
  check "the Linux ccdlink-server listens" false
  cat lserver.log
fi

echo "cross: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
