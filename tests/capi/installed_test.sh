#!/usr/bin/env bash
# Installs the C interface alone (its install component, ccdlink_c) into a temporary prefix,
# builds the C example against it with pkg-config ccdlink_c as the README gives it, and runs it
# (without LD_LIBRARY_PATH) against ccdlink-server with the simulated camera.
#   installed_test.sh BUILD_DIR SOURCE_DIR CC EXTRA_FLAGS SERVER CLIENT
set -euo pipefail
build=$1 src=$2 cc=$3 flags=$4 server_exe=$5 client_exe=$6
tmp=$(mktemp -d /tmp/ccdlink-capi-installed.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

timeout 120 cmake --install "$build" --prefix "$tmp/prefix" --component ccdlink_c >/dev/null
find "$tmp/prefix" -type f -o -type l | sed "s|$tmp/prefix/||" | sort
for f in include/ccdlink/ccdlink_c.h include/ccdlink/ccdlink_c_methods.h; do
  test -f "$tmp/prefix/$f" || { echo "not installed: $f"; exit 1; }
done
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$tmp/prefix" -name ccdlink_c.pc | head -n 1)")
# shellcheck disable=SC2046,SC2086
timeout 120 "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $flags "$src/examples/c/acquire.c" -o "$tmp/acquire" \
  $(pkg-config --cflags --libs ccdlink_c)
unset PKG_CONFIG_PATH LD_LIBRARY_PATH
"$src/tests/capi/examples_test.sh" "$server_exe" "$client_exe" "$tmp/acquire"
