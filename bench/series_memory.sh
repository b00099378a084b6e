#!/usr/bin/env bash
# A measurement, not a test: the client's memory while it takes a kinetic series twice as large
# as the memory it may have. The client runs in a control group of its own with a memory limit
# (cgroup v1 or v2; needs root), against a simulated camera served by Python on a clock a
# thousand times fast; it writes the series as one FITS cube and prints its peak resident
# memory. The same series asked for as CSV (which needs it whole) is refused before the exposure.
#   bench/series_memory.sh [BUILD] [LIMIT_MIB]     (default build/, 256 MiB: a 512 MiB series)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
limit_mib=${2:-256}
frames=$((limit_mib * 2))  # frames of 1024 x 256 values: 1 MiB each
client=$build/tools/ccdlink
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${group:-}" ] && rmdir "$group" 2>/dev/null; [ -n "${server:-}" ] && kill "$server" 2>/dev/null' EXIT

# A group below this process's own, so that nothing else is touched.
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  group=/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)/ccdlink-series-$$
  mkdir "$group"
  echo $((limit_mib * 1024 * 1024)) >"$group/memory.max"
else
  group=/sys/fs/cgroup/memory$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)/ccdlink-series-$$
  mkdir "$group"
  echo $((limit_mib * 1024 * 1024)) >"$group/memory.limit_in_bytes"
fi

PYTHONPATH=$build/python /usr/bin/python3 -c '
import time, ccdlink
camera = ccdlink.SimulatedCamera(width=1024, height=256, time_scale=1000)
with ccdlink.Server(0, camera, bind="127.0.0.1") as server:
    print(server.port, flush=True)
    time.sleep(1e9)
' >"$out/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")

in_group() { sh -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' sh "$group" "$@"; }

echo "series of $frames frames of 1024 x 256 (${frames} MiB), client limited to ${limit_mib} MiB"
start=$(date +%s.%N)
in_group /usr/bin/time -f "client peak resident memory: %M KiB, %e s" \
  "$client" --port "$port" acquire --exposure 0 --kinetics "$frames" --out "$out/series.fits"
echo "written: $(stat -c %s "$out/series.fits") bytes in $(echo "$(date +%s.%N) - $start" | bc) s"
if command -v fitsverify >/dev/null; then fitsverify -q "$out/series.fits"; fi
echo "the same series as CSV, which needs it whole:"
in_group "$client" --port "$port" acquire --exposure 0 --kinetics "$frames" --out "$out/series.csv" || true
