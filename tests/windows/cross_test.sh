#!/usr/bin/env bash
# A Linux and a Windows build together over loopback, the Windows programs under Wine:
# - ccdlink-server.exe alone in a folder, given no driver, says in one line that it finds none;
# - ccdlink-server.exe given no driver finds atmcd32d.dll by name beside the program (here the
#   simulated camera's DLL, which it says is simulated) and serves the Linux ccdlink, whose
#   downloaded image must equal what that driver gives in a fresh process (driver_image.exe);
#   the served connection has keepalive on; Ctrl-C stops the server gently;
# - the 64-bit ccdlink-server.exe (WINDOWS_X64_BUILD) with the simulated camera serves with its
#   log going to a file, and stops gently;
# - ccdlink-server.exe installed as a service in a Wine prefix of its own, started, asked by the
#   Linux ccdlink, stopped (gently: the warm-up in its log) and removed;
# - the Linux ccdlink-server serves ccdlink.exe, whose image must equal the Linux driver's, and
#   whose FITS file passes fitsverify and holds what the Linux ccdlink's FITS file of the same
#   frame holds, as its PNG file does; an output that it refuses is refused in one line before
#   the camera exposes; Ctrl-C ends its wait for the cooler; ccdlink.exe web serves the camera's
#   state and its downloads, refuses another name, and stops at Ctrl-C.
# Every wait is bounded. Ends with "N passed, N failed".
#   cross_test.sh LINUX_BUILD WINDOWS_BUILD [WINDOWS_X64_BUILD]   (WINEPREFIX, WINEDEBUG from the caller)
set -uo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
bin=$windows/bin
bin64=""
[ -z "${3:-}" ] || bin64=$(cd "$3" && pwd)/bin
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/ccdlink-cross.XXXXXX)
pids=()
service_prefix=$windows/wine-prefix-service
swine() { WINEPREFIX=$service_prefix wine "$@"; }
service_stopped() { swine sc query ccdlink-server | grep -q STOPPED; }
cleanup() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  [ ! -f "$service_prefix/system.reg" ] || WINEPREFIX=$service_prefix wineserver -w 2>/dev/null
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
    p=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$log" 2>/dev/null | head -n 1)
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

verified() {  # fitsverify finds neither errors nor warnings (it says so with -q)
  local out
  out=$(fitsverify -q "$1") && grep -q 'verification OK' <<<"$out" && return 0
  echo "$out"
  return 1
}

stopped_gently() {
  grep -q 'stopping (interrupt)' "$1" && grep -q 'cooler off' "$1" && grep -q 'camera shut down' "$1"
}

exposure=0.05

# ---- the Windows server, the Linux client ------------------------------------------------------
cd "$tmp"
# The zip for an instrument computer, when it is built: the programs tried from it.
package=$(ls "$windows"/ccdlink-*-win32.zip 2>/dev/null | head -n 1)
server_alone=$bin/ccdlink-server.exe
if [ -n "$package" ]; then
  unzip -q "$package" -d unzipped
  top=$(ls unzipped)
  listed=$(cd "unzipped/$top" && find . -type f | sort | tr '\n' ' ')
  check "the zip holds the programs, the library's DLL, the README and the licences, and no driver" \
    bash -c '[[ "$1" == *"./bin/ccdlink-server.exe "* && "$1" == *"./bin/ccdlink.exe "* &&
                "$1" == *"./bin/libccdlink.dll "* && "$1" == *"./README.txt "* && "$1" == *"./licences/cfitsio.txt "* &&
                "$1" != *atmcd32d* ]]' - "$listed"
  server_alone=unzipped/$top/bin/ccdlink-server.exe
fi
mkdir alone
cp "$server_alone" alone/ccdlink-server.exe
status=0
(cd alone && wine ccdlink-server.exe --bind 127.0.0.1 --port 0 >out.txt 2>err.txt) || status=$?
check "ccdlink-server.exe without a driver beside it says so in one line (status $status)" \
  test "$status" -eq 1 -a "$(wc -l <alone/err.txt)" -eq 1 -a ! -s alone/out.txt
check "... naming the ways out" test "$(tr -d '\r' <alone/err.txt)" = \
  'ccdlink-server: no camera driver atmcd32d.dll found: give --driver PATH, or --driver sim for a simulated camera'
# A DLL of the driver's name in the current folder is never loaded (anyone could have put it
# there), and the driver is still told missing.
mkdir planted
cp "$bin/atmcd32d.dll" planted/
status=0
(cd planted && wine ../alone/ccdlink-server.exe --bind 127.0.0.1 --port 0 >out.txt 2>err.txt) || status=$?
check "... also with a DLL of its name in the current folder (status $status)" test "$status" -eq 1 -a \
  "$(tr -d '\r' <planted/err.txt)" = "$(tr -d '\r' <alone/err.txt)" -a ! -s planted/out.txt

wine "$bin/ccdlink-server.exe" --bind 127.0.0.1 --port 0 --no-warmup >wserver.log 2>&1 &
wserver=$!
pids+=("$wserver")
if wport=$(port_of wserver.log); then
  check "ccdlink-server.exe starts with the date and time" grep -Eq 'Server mode started: [^ ]+ [^ ]+' wserver.log
  check "... and says that the DLL found by name is the simulated camera" grep -q 'camera: simulated' wserver.log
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

# ---- the 64-bit Windows server, its log in a file ----------------------------------------------
if [ -n "$bin64" ]; then
  # Its own loader: Debian's wine starts a 64-bit program through another process, which a
  # signal would not reach.
  wine64=/usr/lib/wine/wine64
  [ -x "$wine64" ] || wine64=wine
  "$wine64" "$bin64/ccdlink-server.exe" --driver sim --bind 127.0.0.1 --port 0 --no-warmup >wserver64.log 2>&1 &
  wserver64=$!
  pids+=("$wserver64")
  if port_of wserver64.log >/dev/null; then
    check "the 64-bit ccdlink-server.exe serves a simulated camera and says so" grep -q 'camera: simulated' wserver64.log
    kill -INT "$wserver64"
    ended "$wserver64"
    status=$?
    check "... and stops gently (status $status)" test "$status" -eq 0
    stopped_gently wserver64.log || cat wserver64.log
  else
    check "the 64-bit ccdlink-server.exe listens" false
    cat wserver64.log
  fi
fi

# ---- ccdlink-server.exe as a service ---------------------------------------------------------
# A prefix of its own, so that no other test's Wine starts the service. Wine ends the services
# of a prefix once no other program runs in it: a server of the simulated camera keeps it going
# meanwhile, and its gentle stop at the end lets Wine keep what the commands changed.
# A prefix just made has its first start finished (wineserver -w) before its service manager
# is used: Wine otherwise may start a second one, which knows nothing of the first's services.
if [ ! -f "$service_prefix/system.reg" ]; then
  WINEPREFIX=$service_prefix wineboot -i >/dev/null 2>&1
  WINEPREFIX=$service_prefix wineserver -w
fi
WINEPREFIX=$service_prefix wine "$bin/ccdlink-server.exe" --driver sim --bind 127.0.0.1 --port 0 --quiet --no-warmup \
  >keeper.log 2>&1 &
keeper=$!
pids+=("$keeper")
port_of keeper.log >/dev/null
swine sc delete ccdlink-server >/dev/null 2>&1
mkdir svc
cp "$server_alone" svc/ccdlink-server.exe
status=0
# A directory with a blank and a closing backslash: the service's command line must give it back
# as it was. The camera comes from a configuration file named by a relative path, which the
# service, started in the system's folder, reads by its absolute one.
printf 'driver = sim\nfast-cooling = yes\n' >svc/camera.conf
swine svc/ccdlink-server.exe --install-service --config svc/camera.conf --bind 127.0.0.1 --port 0 \
  --directory 'C:\Camera Files\' >install.out 2>&1 || status=$?
check "ccdlink-server.exe --install-service installs the service (status $status)" grep -q 'installed the service ccdlink-server' install.out
check "... with its log file beside the program" grep -q -- '--log-file "\?Z:.*\\svc\\ccdlink-server\.log' install.out
check "... and its configuration file by its absolute path" grep -q -- '--config "\?Z:.*\\svc\\camera\.conf' install.out
swine sc start ccdlink-server >start.out 2>&1
if sport=$(port_of svc/ccdlink-server.log); then
  "$linux/tools/ccdlink" --port "$sport" info >service-info.out 2>&1
  check "the service serves the Linux ccdlink, saying that the camera of its file is simulated" \
    grep -q 'simulated' service-info.out
  check "... with the options as they were given" grep -qF 'Initialize "C:\Camera Files\" -> 20002 ok' svc/ccdlink-server.log
  "$linux/tools/ccdlink" --port "$sport" cool -40 --wait --timeout 60 >/dev/null 2>&1  # a cold sensor to warm up
  swine sc stop ccdlink-server >/dev/null 2>&1
  for _ in $(seq 300); do
    grep -q 'camera shut down' svc/ccdlink-server.log && service_stopped && break
    sleep 0.1
  done
  check "a stopped service stops gently: the cooler off, the sensor warmed up, the camera shut down" \
    grep -Pzq 'stopping \(service stopped\)\r?\n.*cooler off\r?\n.*warming up: sensor at -[0-9]+ C\r?\n(.*\r?\n)*.*camera shut down' \
    svc/ccdlink-server.log
  check "... and is told stopped to the service manager" service_stopped
else
  check "the service listens" false
fi
[ "$failed" -eq 0 ] || cat install.out start.out svc/ccdlink-server.log 2>/dev/null
status=0
swine svc/ccdlink-server.exe --remove-service >remove.out 2>&1 || status=$?
check "ccdlink-server.exe --remove-service removes it (status $status)" grep -q 'removed the service ccdlink-server' remove.out
grep -q 'removed the service ccdlink-server' remove.out || cat remove.out
status=0
swine svc/ccdlink-server.exe --remove-service >remove.out 2>&1 || status=$?
check "... and says so when there is none (status $status)" test "$status" -eq 1
swine sc delete ccdlink-server >/dev/null 2>&1
kill -INT "$keeper"
ended "$keeper" >/dev/null

# ---- the Linux server, the Windows client ------------------------------------------------------
# Each client's first frame of a fresh server, the cooler left off: the same frame for both.
"$linux/tools/ccdlink-server" --driver sim --cool off --bind 127.0.0.1 --port 0 --no-warmup >lserver.log 2>&1 &
lserver=$!
pids+=("$lserver")
"$linux/tools/ccdlink-server" --driver sim --cool off --bind 127.0.0.1 --port 0 --no-warmup >lserver2.log 2>&1 &
lserver2=$!
pids+=("$lserver2")
if lport=$(port_of lserver.log) && lport2=$(port_of lserver2.log); then
  status=0
  touch taken.fits
  wine "$bin/ccdlink.exe" --port "$lport" acquire --exposure "$exposure" --out new.csv --out taken.fits \
    >wclient.out 2>wclient.err || status=$?
  check "ccdlink.exe refuses an existing file in one line (status $status)" \
    test "$status" -eq 2 -a "$(wc -l <wclient.err)" -eq 1 -a ! -e new.csv -a ! -s taken.fits
  grep -q 'taken.fits' wclient.err || cat wclient.err
  check "... before the camera exposes" test "$(grep -c StartAcquisition lserver.log)" -eq 0
  wine "$bin/ccdlink.exe" --port "$lport" acquire --exposure "$exposure" --out from-linux.csv --out windows.fits \
    --out windows.png >wclient.out 2>wclient.err || cat wclient.err
  "$linux/tests/driver_image" --library "$linux/sim/libccdlink_simcam.so" --exposure "$exposure" reference-linux.csv
  check "ccdlink.exe downloads the Linux server's image whole" same_image reference-linux.csv from-linux.csv
  "$linux/tools/ccdlink" --port "$lport2" acquire --exposure "$exposure" --out linux.fits --out linux.png >/dev/null
  check "ccdlink.exe's FITS file passes fitsverify" verified windows.fits
  check "... and holds what the Linux ccdlink's file of the same frame holds" \
    python3 "$here/same_files.py" fits windows.fits linux.fits
  check "... saying that the camera is simulated" grep -q "INSTRUME= 'simulated camera'" windows.fits
  check "ccdlink.exe's PNG file has the Linux ccdlink's pixels" python3 "$here/same_files.py" png windows.png linux.png
  kill -INT "$lserver2"
  ended "$lserver2" >/dev/null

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

  # ccdlink.exe web: its page answers offering FITS, CSV and PNG downloads, an acquisition
  # downloads as CSV and FITS, another name is refused, and Ctrl-C stops it.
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
    grep -q '"downloads":\["fits","csv","png"\]' <("${web[@]}" "http://127.0.0.1:$webport/api/state")
  "${web[@]}" -H 'Content-Type: application/json' -d '{"exposure": 0.05}' "http://127.0.0.1:$webport/api/acquire" >/dev/null
  for _ in $(seq 100); do
    "${web[@]}" "http://127.0.0.1:$webport/api/state" | grep -q '"result":{' && break
    sleep 0.1
  done
  "${web[@]}" -o from-web.csv "http://127.0.0.1:$webport/api/download/csv"
  check "... and its acquisition as CSV, 256 rows of 1024 values" \
    test "$(wc -l <from-web.csv)" -eq 256 -a "$(head -n 1 from-web.csv | tr ',' '\n' | wc -l)" -eq 1024
  "${web[@]}" -o from-web.fits "http://127.0.0.1:$webport/api/download/fits"
  check "... and as a FITS file that passes fitsverify" verified from-web.fits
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
