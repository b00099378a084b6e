#!/usr/bin/env bash
# An exposure through INDI: indi_setprop connects the driver to a camera server, cools, sets the
# read mode, binning and frame, and exposes; indi_getprop -m saves the BLOB. The file passes
# fitsverify and is what `ccdlink acquire` of the same settings writes: the same values, the
# same header but for the times.
#   acquire_test.sh SERVER CLIENT DRIVERS FITS_TOOL FITSVERIFY
SERVER=$1 CLIENT=$2 DRIVERS=$3 FITS_TOOL=$4 FITSVERIFY=$5
source "$(dirname "$0")/lib.sh"

start_camera camera 0 --detector 1024x256
start_indi indi indi_ccdlink_ccd
connect camera
[ "$(get_prop CCD_INFO.CCD_MAX_X)" = 1024 ] || fail "CCD_INFO: $(get_prop CCD_INFO.CCD_MAX_X) columns"
[ "$(get_prop CCD_INFO.CCD_MAX_Y)" = 256 ] || fail "CCD_INFO: $(get_prop CCD_INFO.CCD_MAX_Y) rows"

# The set point; the property's state is the camera's: stable at the set point is Ok.
set_prop "CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE=-20"
wait_for "\"$DEV.CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE\"==-20 && \"$DEV.CCD_TEMPERATURE._STATE\"==1" 120 ||
  fail "not stable at -20 C: $(get_prop CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE) $(state_of CCD_TEMPERATURE)"
[ "$(get_prop CCDLINK_SET_POINT.SET_POINT)" = -20 ] || fail "set point $(get_prop CCDLINK_SET_POINT.SET_POINT)"
[ "$(get_prop CCD_COOLER.COOLER_ON)" = On ] || fail "the cooler is not shown on"

set_ok "CCDLINK_READ_MODE.IMAGE=On"
set_ok "CCD_BINNING.HOR_BIN=2;VER_BIN=2"
set_ok "CCD_FRAME.X=100;Y=50;WIDTH=512;HEIGHT=128"

expose 0.5 "$work/indi.fits"
"$FITS_TOOL" keys "$work/indi.fits" >"$work/indi.keys"
for expected in AXES=256x64 "DETSEC=[101:612,51:178]" HBIN=2 VBIN=2 READMODE=image "IMAGETYP=Light Frame" \
  SET-TEMP=-20 CCD-TEMP=-20 EXPTIME=0.5; do
  grep -qxF -- "$expected" "$work/indi.keys" || fail "the BLOB has no $expected: $(tr '\n' ' ' <"$work/indi.keys")"
done

# The same through the command line, from a camera server of the same start.
start_camera reference 0 --detector 1024x256
"$CLIENT" --port "$reference_port" cool -20 --wait --timeout 120 >/dev/null
"$CLIENT" --port "$reference_port" acquire --exposure 0.5 --read-mode image --bin 2x2 --region 101:612,51:178 \
  --set-point -20 --out "$work/reference.fits" >/dev/null
"$FITS_TOOL" compare "$work/indi.fits" "$work/reference.fits" --ignore DATE,DATE-OBS,DATE-END ||
  fail "the INDI file differs from ccdlink acquire's"
echo "the BLOB equals ccdlink acquire's file: $(grep -c '' "$work/indi.keys") keywords and the values"
