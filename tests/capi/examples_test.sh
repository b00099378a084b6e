#!/usr/bin/env bash
# Runs an example of the C interface against ccdlink-server with the simulated camera, then the
# C++ client (ccdlink call) against the same server, and compares:
# - the values of the spectrum that the example acquired and downloaded with those that the
#   C++ client downloads of the same frame;
# - the example's error line for SetExposureTime(-1) with what "ccdlink call" prints;
# - and that its progress callback ran for the whole download.
#   examples_test.sh [--wine WINE] SERVER CLIENT EXAMPLE [ARG...]
# With --wine, SERVER and CLIENT are Windows programs run under WINE (WINEPREFIX and WINEDEBUG
# from the caller); the example runs as given. Every step is bounded in time; the server
# listens on loopback.
set -uo pipefail
run=()
if [ "${1:-}" = --wine ]; then
  run=("$2")
  shift 2
fi
server_exe=$1 client_exe=$2
shift 2
tmp=$(mktemp -d /tmp/ccdlink-capi-example.XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill -INT "$server" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- example's output"; cat "$tmp/example.out" "$tmp/example.err" 2>/dev/null
  echo "--- server's log"; cat "$tmp/server.log"
  exit 1
}

cd "$tmp"
"${run[@]}" "$server_exe" --driver sim --bind 127.0.0.1 --port 0 --no-warmup >server.log 2>&1 &
server=$!
port=""
for _ in $(seq 600); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' server.log | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not listen within 60 s"

timeout 180 "$@" 127.0.0.1 "$port" "$tmp/example-values.txt" >example.out 2>example.err ||
  fail "the example ended with status $?"
tr -d '\r' <example.out >example.txt
cat example.txt

# The C++ client, once the server has let the example go: a connection made while the server
# still serves the example is closed at once, and is tried again.
client_call() {
  local out=$1 err=$2
  shift 2
  for _ in $(seq 100); do
    timeout 60 "${run[@]}" "$client_exe" --port "$port" call "$@" >"$out" 2>"$err"
    local status=$?
    grep -q 'serving another client' "$err" || return $status
    sleep 0.2
  done
  return 1
}

values=$(tr -d '\r' <example-values.txt | wc -l)
[ "$values" -gt 0 ] || fail "the example wrote no values"
client_call client.out client.err GetAcquiredData "$values" || fail "ccdlink call GetAcquiredData: $(cat client.err)"
tr -d '\r' <client.out | sed -n 's/^lngArray=//p' | tr ' ' '\n' >client-values.txt
tr -d '\r' <example-values.txt >example-values-lf.txt
cmp -s example-values-lf.txt client-values.txt || fail "the example's $values values differ from the C++ client's"
echo "the example's $values values equal those of ccdlink call GetAcquiredData $values"

grep -q "^downloaded $values of $values values$" example.txt || fail "no progress line for the whole download"

client_call client.out client.err SetExposureTime -1
status=$?
[ "$status" -eq 1 ] || fail "ccdlink call SetExposureTime -1 ended with status $status"
expected=$(tr -d '\r' <client.err | sed -n 's/^ccdlink: //p')
got=$(sed -n 's/^SetExposureTime(-1): //p' example.txt)
[ -n "$expected" ] && [ "$got" = "$expected" ] || fail "the example's error \"$got\" is not ccdlink call's \"$expected\""
echo "the example's error equals ccdlink call's: $got"
