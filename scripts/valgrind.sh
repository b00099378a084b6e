#!/usr/bin/env bash
# Runs the unit test executables and the fuzz replays (seeds and kept inputs) under valgrind's memcheck.
#   scripts/valgrind.sh [BUILD_DIR]     default build/ (a normal, unsanitized build)
# Fails on any memcheck error or definite/indirect leak; prints one line per executable.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
[ -d "$dir/tests" ] || { echo "no test executables in $dir/tests: build first (scripts/test.sh)"; exit 2; }
status=0
run() {
  local name=$1; shift
  local log="$dir/valgrind-$name.log"
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
       --show-leak-kinds=definite,indirect --track-origins=yes --log-file="$log" "$@" >/dev/null 2>&1; then
    echo "clean    $name"
  else
    echo "FINDINGS $name: $(grep -E 'ERROR SUMMARY|definitely lost|indirectly lost' "$log" | tr -s ' ' | paste -sd';')  see $log"
    status=1
  fi
}
for src in tests/unit/*.cpp; do
  name=$(basename "$src" .cpp)
  [ -x "$dir/tests/$name" ] && run "$name" "$dir/tests/$name"
done
for exe in "$dir"/tests/fuzz_*_replay; do
  [ -x "$exe" ] || continue
  t=$(basename "$exe" _replay); t=${t#fuzz_}
  kept=()
  for k in corpus regressions; do [ -d "fuzz/$k/$t" ] && kept+=("fuzz/$k/$t"); done
  run "fuzz_$t" "$exe" --seeds "$t" ${kept[@]+"${kept[@]}"}
done
exit "$status"
