#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and fuzzes each for a bounded time, starting from its seeds (made from the
# command table into build-fuzz/fuzz-seeds/<target>/) and the inputs kept in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [SECONDS]      seconds per target, default 60 (or $FUZZ_SECONDS)
# New inputs go to build-fuzz/corpus/<target>/, never into the committed corpus. A failing input
# is left in build-fuzz/artifacts/<target>/; keep it in fuzz/regressions/<target>/ once fixed.
# Prints the executions and executions per second of every target; fails if any target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
seconds=${1:-${FUZZ_SECONDS:-60}}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCCDLINK_WERROR=ON \
  -DCCDLINK_BUILD_FUZZ=ON -DCCDLINK_SANITIZE=ON -DCCDLINK_BUILD_TESTS=OFF -DCCDLINK_BUILD_TOOLS=OFF \
  -DCCDLINK_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_context_size=5 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
summary=()
status=0
for exe in "$dir"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  t=${exe##*/fuzz_}
  work="$dir/corpus/$t"
  artifacts="$dir/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  log="$dir/fuzz-$t.log"
  kept=()
  [ -d "fuzz/corpus/$t" ] && kept=("fuzz/corpus/$t")
  echo "fuzzing $t for ${seconds}s"
  rc=0
  "$exe" -max_total_time="$seconds" -print_final_stats=1 -dict=fuzz/ccdlink.dict -rss_limit_mb=2048 \
    -timeout=10 -artifact_prefix="$artifacts/" "$work" "$dir/fuzz-seeds/$t" ${kept[@]+"${kept[@]}"} >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    status=1
    tail -n 40 "$log"
    summary+=("$(printf '%-10s FAILED (exit %d), see %s and %s' "$t" "$rc" "$log" "$artifacts")")
  else
    summary+=("$(printf '%-10s %12s executions %8s exec/s  corpus %s inputs' "$t" "${runs:-?}" "${rate:-?}" "$(ls "$work" | wc -l)")")
  fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
