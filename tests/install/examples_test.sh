#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, builds examples/ against the installed
# package (CMake package and pkg-config file), then runs the example server on a free loopback
# port and the example client against it. Every step is bounded in time.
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

# The same client through pkg-config.
export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
pkg-config --exists ccdlink
# shellcheck disable=SC2046
timeout 120 "$cxx" -std=c++20 $flags "$src/examples/client.cpp" -o "$tmp/pc_client" $(pkg-config --cflags --libs ccdlink)

"$tmp/build/example_server" 0 >"$tmp/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$tmp/server.log")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the example server did not start:"; cat "$tmp/server.log"; exit 1
fi

out=$(timeout 30 "$tmp/build/example_client" 127.0.0.1 "$port")
echo "example_client: $out"
echo "$out" | grep -Eq '^[0-9]+ x [0-9]+ image, mean [0-9.]+$'
out=$(LD_LIBRARY_PATH="$tmp/prefix/lib" timeout 30 "$tmp/pc_client" 127.0.0.1 "$port")
echo "pkg-config client: $out"
echo "$out" | grep -Eq '^[0-9]+ x [0-9]+ image, mean [0-9.]+$'
grep -q "Server mode started" "$tmp/server.log"
grep -q "StartAcquisition" "$tmp/server.log"
test -x "$tmp/prefix/bin/ccdlink" && test -x "$tmp/prefix/bin/ccdlink-server"
echo "examples built against the installed package and ran"
