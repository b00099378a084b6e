#!/usr/bin/env bash
# Times one exposure to a FITS file through INDI beside `ccdlink acquire` of the same frame,
# in a release build (build-release/), each against a ccdlink-server of its own on loopback,
# in interleaved rounds; prints every round and the medians.
#   scripts/bench-indi.sh [--rounds N] [--detector WxH] [--exposure S] [--build DIR]
# Through INDI: indi_setprop starts the exposure, indi_eval waits for CCD_EXPOSURE to end, and
# the time stops when the BLOB that indi_getprop -m saves is whole. Through the command line:
# the whole `ccdlink acquire --out FILE` run, connection included. Both include the simulated
# camera's own readout time (its timings say how long), which is the same for both.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=7 detector=1024x1024 exposure=0.1 dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --detector) detector=$2; shift 2 ;;
    --exposure) exposure=$2; shift 2 ;;
    --build) dir=$2; shift 2 ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench-indi.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
  esac
done
if [ -z "$dir" ]; then
  scripts/deps.sh
  dir=$(scripts/configure.sh --release)
  cmake --build "$dir" -j 6 --target ccdlink-server ccdlink_client indi_ccdlink_ccd >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ccdlink-bench-indi-XXXXXX")
started=()
finish() {
  local pid
  for pid in "${started[@]}"; do pkill -TERM -P "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
export HOME="$work/home" CCDLINK_INDI_UPLOAD_ROOT="$work"
export PATH="$PWD/$dir/indi:$PATH"
mkdir -p "$HOME"
dev="CcdLink CCD"
now() { date +%s.%N; }
wait_file() { until grep -q "listening" "$1" 2>/dev/null; do sleep 0.05; done; }

camera() {  # camera NAME: a camera server on a free port, in NAME_camera
  local log="$work/$1-camera.log"
  "$dir"/tools/ccdlink-server --driver sim --bind 127.0.0.1 --port 0 --detector "$detector" --cool off --quiet \
    --no-warmup >"$log" 2>&1 &
  started+=($!)
  wait_file "$log"
  printf -v "${1}_camera" '%s' "$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)"
}
camera indi
camera cli
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  indiserver -vv -p "$port" -u "$work/indi.socket" indi_ccdlink_ccd >"$work/indi.log" 2>&1 &
  started+=($!)
  until grep -q -e "listening to port" -e "good bye" "$work/indi.log"; do sleep 0.05; done
  grep -q "listening to port $port" "$work/indi.log" && break
done
indi_setprop -p "$port" -t 30 "$dev.DEVICE_ADDRESS.ADDRESS=127.0.0.1;PORT=$indi_camera"
indi_setprop -p "$port" -t 30 "$dev.CONNECTION.CONNECT=On"
indi_eval -p "$port" -t 60 -w "\"$dev.CONNECTION._STATE\"==1"
# The BLOBs of every round, saved as indi_getprop saves them.
mkdir -p "$work/blobs"
enable="read <enableBLOB device='$dev' name='CCD1'"
(cd "$work/blobs" && exec indi_getprop -p "$port" -m -t 100000 "$dev.CCD1.CCD1" >/dev/null 2>&1) &
started+=($!)
until grep -q -F "$enable" "$work/indi.log"; do sleep 0.05; done
blob="$work/blobs/$dev.CCD1.CCD1.fits"

# A file is whole once it is as long as the command line's of the same frame (the same header
# and data); fitsverify checks each, outside the time.
size=0
whole() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$size" ]; }
verified() { fitsverify -q "$1" >/dev/null 2>&1 || { echo "$1 does not pass fitsverify" >&2; exit 1; }; }

indi_round() {
  rm -f "$blob"
  local start end
  start=$(now)
  indi_setprop -p "$port" -t 30 -n "$dev.CCD_EXPOSURE.CCD_EXPOSURE_VALUE=$exposure"
  indi_eval -p "$port" -t 300 -w "abs(\"$dev.CCD_EXPOSURE._STATE\"-2)==1"
  until whole "$blob"; do sleep 0.002; done
  end=$(now)
  verified "$blob"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
cli_round() {
  rm -f "$work/cli.fits"
  local start end
  start=$(now)
  "$dir"/tools/ccdlink --port "$cli_camera" acquire --exposure "$exposure" --out "$work/cli.fits" >/dev/null
  end=$(now)
  verified "$work/cli.fits"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "exposure of $exposure s on a $detector detector to a FITS file, $rounds rounds (seconds):"
printf '%-6s %10s %10s\n' round INDI acquire
indi_times=() cli_times=()
# A first round of each, not counted: the command line's tells the file's length.
cli_round >/dev/null
size=$(stat -c %s "$work/cli.fits")
indi_round >/dev/null
for ((r = 1; r <= rounds; r++)); do
  i=$(indi_round)
  c=$(cli_round)
  indi_times+=("$i")
  cli_times+=("$c")
  printf '%-6s %10.3f %10.3f\n' "$r" "$i" "$c"
done
mi=$(printf '%s\n' "${indi_times[@]}" | median)
mc=$(printf '%s\n' "${cli_times[@]}" | median)
printf '%-6s %10.3f %10.3f\n' median "$mi" "$mc"
awk -v i="$mi" -v c="$mc" 'BEGIN { printf "INDI / acquire: %.2f (the INDI path %+.0f ms)\n", i / c, (i - c) * 1000 }'
