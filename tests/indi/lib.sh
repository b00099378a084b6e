# What the INDI driver's tests share, sourced by each of them after setting
#   SERVER     ccdlink-server        CLIENT      ccdlink
#   DRIVERS    the folder of indi_ccdlink_ccd
#   FITS_TOOL  tests/indi/fits_tool  FITSVERIFY  fitsverify
# Every process started here is stopped when the test ends, whatever its end; each runs on a
# port that it is given or that is found free, with its own local socket and files in the
# test's own folder. INDI's programs do the work: indiserver, indi_setprop, indi_getprop,
# indi_eval. KEEP_WORK=1 keeps the test's folder, to look into.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/ccdlink-indi-XXXXXX")
started=()
DEV="CcdLink CCD"
export HOME="$work/home"  # INDI keeps the driver's configuration in ~/.indi
export CCDLINK_INDI_UPLOAD_ROOT="$work/uploads"
export PATH="$DRIVERS:$PATH"
mkdir -p "$HOME" "$CCDLINK_INDI_UPLOAD_ROOT"

stop_all() {
  local status=$?
  local pid
  # The drivers that the INDI servers started, then everything started here.
  for pid in "${started[@]}"; do pkill -TERM -P "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ]; then
    local log
    for log in "$work"/*/*.islog "$work"/*.log; do
      [ -f "$log" ] || continue
      echo "---- ${log#"$work"/}"
      # Of an INDI server's log, its clients and what they asked for.
      grep -v -e "sending <" -e "queuing <" -e "read <set" -e "^ " -e "^<" -e "snooping" "$log" | tail -n 60
    done
  fi
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until SECONDS COMMAND...: runs the command until it succeeds, for at most that long.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# count_above N TEXT FILE: the file has more than N lines with the text.
count_above() { [ "$(grep -c -F -- "$2" "$3" || true)" -gt "$1" ]; }

# start_camera NAME [PORT [OPTION...]]: a ccdlink-server of the simulated camera on 127.0.0.1,
# on the port given or one the system chooses; sets NAME_port and NAME_pid.
start_camera() {
  local name=$1 port=${2:-0}
  shift $(($# < 2 ? $# : 2))
  local log="$work/$name.log" attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    "$SERVER" --driver sim --bind 127.0.0.1 --port "$port" --fast-cooling --no-warmup --quiet "$@" >"$log" 2>&1 &
    local pid=$!
    started+=("$pid")
    if wait_until 30 grep -q "listening on 127.0.0.1:" "$log"; then
      printf -v "${name}_pid" '%s' "$pid"
      printf -v "${name}_port" '%s' "$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)"
      return 0
    fi
    # The port, taken a moment ago, is not free yet.
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.5
  done
  fail "the camera server $name did not start: $(tail -n 3 "$log")"
}

stop_camera() {
  local pid_var="${1}_pid"
  kill -TERM "${!pid_var}"
  wait "${!pid_var}" 2>/dev/null || true
}

# start_indi NAME DRIVER...: an indiserver on a free port with its own local socket and its
# drivers' message log in $work/NAME/; sets NAME_port.
start_indi() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    local port=$((20000 + RANDOM % 40000))
    local log="$work/$name.log"
    # -vv: the messages read from clients, by which a test sees a client ready for BLOBs.
    indiserver -vv -p "$port" -u "$work/$name.socket" -l "$work/$name" "$@" >"$log" 2>&1 &
    local pid=$!
    started+=("$pid")
    if wait_until 30 grep -q -e "listening to port $port" -e "good bye" "$log" && grep -q "listening to port $port" "$log"; then
      printf -v "${name}_port" '%s' "$port"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fail "indiserver $name found no free port"
}

# On the INDI server whose name is in $on (default "indi"):
#   set PROP.ELEMENT=VALUE[;...]     set_ok PROP ...: and waits until the property is Ok
#   get PROP.ELEMENT                 prints the value
#   wait_for EXPRESSION [SECONDS]    indi_eval -w, as an INDI script waits
on=indi
port_of() {
  local var="${on}_port"
  echo "${!var}"
}
set_prop() { indi_setprop -p "$(port_of)" -t 30 "$DEV.$1"; }
get_prop() { indi_getprop -p "$(port_of)" -t 30 -1 "$DEV.$1"; }
wait_for() { indi_eval -p "$(port_of)" -t "${2:-60}" -w "$1"; }
state_of() { get_prop "$1._STATE"; }

# The property's state once it is no longer Busy (after a setting that the camera checks, once
# the setting is known to have reached the driver).
settled_state() {
  wait_for "\"$DEV.$1._STATE\"!=2" 60 || fail "$1 stayed Busy"
  state_of "$1"
}

# set_ok PROP.ELEMENT=VALUE[;...]: sets, and waits until the driver shows the first value (On is
# 1) with the property Ok: the camera took it. A client that asks right after a setting may be
# answered before the driver has had the setting, so a test waits for what the setting makes.
set_ok() {
  set_prop "$1"
  local property=${1%%.*} first=${1#*.}
  first=${first%%;*}
  local element=${first%%=*} value=${first#*=}
  case "$value" in On) value=1 ;; Off) value=0 ;; esac
  local expression="\"$DEV.$property.$element\"==$value && \"$DEV.$property._STATE\"==1"
  # indi_eval takes numbers: a text setting shows in its state alone, which must then have been
  # another than Ok before.
  [[ "$value" =~ ^-?[0-9.]+$ ]] || expression="\"$DEV.$property._STATE\"==1"
  wait_for "$expression" 60 || fail "$1: $(get_prop "$property.$element") $(state_of "$property")"
}

# set_alert PROP.ELEMENT=VALUE[;...]: sets, and waits until the property is in Alert (from
# another state).
set_alert() {
  set_prop "$1"
  wait_for "\"$DEV.${1%%.*}._STATE\"==3" 60 || fail "$1 taken: $(state_of "${1%%.*}")"
}

# log_has TEXT: the driver's message log (indiserver -l) says so, within 30 s.
log_has() {
  wait_until 30 grep -rqF -- "$1" "$work/$on" || fail "the driver's log has no '$1': $(cat "$work/$on"/*.islog 2>/dev/null | tail -n 5)"
}

# connect CAMERA: the driver to the camera server's port, connected.
connect() {
  local port_var="${1}_port"
  set_prop "DEVICE_ADDRESS.ADDRESS=127.0.0.1;PORT=${!port_var}"
  set_prop "CONNECTION.CONNECT=On"
  wait_for "\"$DEV.CONNECTION._STATE\"==1" 60 || fail "not connected: $(state_of CONNECTION)"
  wait_for "\"$DEV.CCD_INFO.CCD_MAX_X\">0" 60 || fail "no detector"
}

# expose SECONDS FILE [STATE]: an exposure, its BLOB saved by indi_getprop -m as FILE, checked
# by fitsverify; CCD_EXPOSURE ends in STATE (default Ok). Waits on CCD_EXPOSURE as an INDI
# script would.
expose() {
  local seconds=$1 file=$2 end=${3:-Ok}
  local folder="$work/blobs-$RANDOM$RANDOM"
  mkdir -p "$folder"
  # The monitor is ready once the INDI server has read its request for the BLOBs.
  local log="$work/$on.log" enable="read <enableBLOB device='$DEV' name='CCD1'"
  local before
  before=$(grep -c -F "$enable" "$log" || true)
  (cd "$folder" && exec indi_getprop -p "$(port_of)" -m -t 300 "$DEV.CCD1.CCD1" >/dev/null 2>&1) &
  local monitor=$!
  started+=("$monitor")
  wait_until 60 count_above "$before" "$enable" "$log" || fail "indi_getprop asked for no BLOB"
  set_prop "CCD_EXPOSURE.CCD_EXPOSURE_VALUE=$seconds"
  # Ok (1) or Alert (3): indi_eval takes each operand once. A client that asks at once may see
  # the state of the exposure before; the driver tells the end after the image.
  wait_for "abs(\"$DEV.CCD_EXPOSURE._STATE\"-2)==1" 300 || fail "the exposure did not end"
  local saved="$folder/$DEV.CCD1.CCD1.fits"
  wait_until 300 "$FITSVERIFY" -q "$saved" || fail "no BLOB that passes fitsverify: $("$FITSVERIFY" -q "$saved" 2>&1 | tail -n 2)"
  wait_for "abs(\"$DEV.CCD_EXPOSURE._STATE\"-2)==1" 300 || fail "the exposure did not end"
  [ "$(state_of CCD_EXPOSURE)" = "$end" ] || fail "the exposure ended $(state_of CCD_EXPOSURE)"
  kill "$monitor" 2>/dev/null || true
  wait "$monitor" 2>/dev/null || true
  mv "$saved" "$file"
}
