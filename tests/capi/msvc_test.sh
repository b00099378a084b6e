#!/usr/bin/env bash
# Builds tests/capi/msvc_program.c as MSVC would (clang for the MSVC target, lld-link, which
# links as link.exe does) against the MSVC import library ccdlink_c.lib alone, and runs it under
# Wine beside ccdlink_c.dll.
#   msvc_test.sh CLANG LLD_LINK TARGET LIB DLL_DIR WINE VERSION INCLUDE GENERATED_INCLUDE PROGRAM
set -euo pipefail
clang=$1 lld_link=$2 target=$3 lib=$4 dll_dir=$5 wine=$6 version=$7 include=$8 generated=$9 program=${10}
tmp=$(mktemp -d /tmp/ccdlink-msvc.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
"$clang" --target="$target" -ffreestanding -fno-builtin -fno-stack-protector -O1 -Wall -Werror \
  -DEXPECTED_VERSION="\"$version\"" -I "$include" -I "$generated" -c "$program" -o "$tmp/program.obj"
"$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib "/out:$tmp/program.exe" "$tmp/program.obj" "$lib"
cp "$dll_dir/ccdlink_c.dll" "$tmp/"
status=0
"$wine" "$tmp/program.exe" || status=$?
echo "program.exe, linked against $(basename "$lib"), ended with status $status"
[ "$status" -eq 0 ]
