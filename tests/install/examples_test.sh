#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds examples/ against the installed
# package both ways the README gives: the CMake package, and pkg-config (ccdlink, and
# ccdlink-sim for the simulated camera). Each example server serves on a free loopback port and
# the example client of the same route runs against it; the pkg-config programs run without
# LD_LIBRARY_PATH. Every step is bounded in time.
#   examples_test.sh BUILD_DIR SOURCE_DIR CXX [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 src=$2 cxx=$3 flags=${4:-}
tmp=$(mktemp -d /tmp/ccdlink-examples.XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

timeout 120 cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
timeout 120 cmake -S "$src/examples" -B "$tmp/build" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
timeout 300 cmake --build "$tmp/build" >/dev/null

# The pkg-config route, as the README writes it.
export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
pkg-config --exists ccdlink ccdlink-sim
# shellcheck disable=SC2046
timeout 120 "$cxx" -std=c++20 $flags "$src/examples/client.cpp" -o "$tmp/pc_client" $(pkg-config --cflags --libs ccdlink)
# shellcheck disable=SC2046
timeout 120 "$cxx" -std=c++20 $flags "$src/examples/server.cpp" -o "$tmp/pc_server" $(pkg-config --cflags --libs ccdlink-sim)
unset PKG_CONFIG_PATH LD_LIBRARY_PATH

# Runs SERVER on a free port and CLIENT against it; both must do their part.
pair() {
  local name=$1 server_exe=$2 client_exe=$3 log="$tmp/$1-server.log" port="" out
  "$server_exe" 0 >"$log" 2>&1 &
  server=$!
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "the $name example server did not start:"; cat "$log"; exit 1
  fi
  out=$(timeout 30 "$client_exe" 127.0.0.1 "$port")
  echo "$name client: $out"
  echo "$out" | grep -Eq '^[0-9]+ x [0-9]+ image, mean [0-9.]+$'
  grep -q "Server mode started" "$log"
  grep -q "StartAcquisition" "$log"
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
}
pair cmake "$tmp/build/example_server" "$tmp/build/example_client"
pair pkg-config "$tmp/pc_server" "$tmp/pc_client"
test -x "$tmp/prefix/bin/ccdlink" && test -x "$tmp/prefix/bin/ccdlink-server"
echo "examples built against the installed package both ways and ran"
