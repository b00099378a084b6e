#!/usr/bin/env bash
# What the camera has beyond a CCD base class, through INDI: a full vertical binning and tracks
# go out as FITS images of one row per track; accumulations and speeds; a dark and a bias frame
# with the shutter closed. Each file holds what `ccdlink acquire` of the same settings writes,
# taken in the same order from a camera server of the same start.
#   spectra_test.sh SERVER CLIENT DRIVERS FITS_TOOL FITSVERIFY
SERVER=$1 CLIENT=$2 DRIVERS=$3 FITS_TOOL=$4 FITSVERIFY=$5
source "$(dirname "$0")/lib.sh"

start_camera camera 0 --detector 512x128
start_indi indi indi_ccdlink_ccd
connect camera
# Both cameras at their starting set point, so that their files tell the same temperatures.
wait_for "\"$DEV.CCD_TEMPERATURE._STATE\"==1" 120 || fail "the temperature is $(state_of CCD_TEMPERATURE)"

key() { "$FITS_TOOL" keys "$1" | sed -n "s/^$2=//p"; }

set_ok "CCDLINK_READ_MODE.FVB=On"
set_ok "CCDLINK_ACCUMULATIONS.COUNT=3"
set_ok "CCDLINK_HSPEED.HSPEED_1=On"
expose 0.2 "$work/fvb.fits"
[ "$(key "$work/fvb.fits" AXES)" = 512x1 ] || fail "a spectrum of $(key "$work/fvb.fits" AXES)"
[ "$(key "$work/fvb.fits" ACCUMUL)" = 3 ] || fail "ACCUMUL $(key "$work/fvb.fits" ACCUMUL)"

set_ok "CCDLINK_ACCUMULATIONS.COUNT=1"
set_ok "CCDLINK_READ_MODE.MULTI_TRACK=On"
set_ok "CCDLINK_MULTI_TRACK.TRACKS=3;HEIGHT=10;OFFSET=4"
expose 0.2 "$work/multi.fits"
[ "$(key "$work/multi.fits" AXES)" = 512x3 ] || fail "tracks of $(key "$work/multi.fits" AXES)"

set_ok "CCDLINK_READ_MODE.RANDOM_TRACK=On"
set_ok "CCDLINK_RANDOM_TRACKS.ROWS=10-19,40-59"
expose 0.2 "$work/random.fits"
[ "$(key "$work/random.fits" TRACK2)" = "[1:512,40:59]" ] || fail "TRACK2 $(key "$work/random.fits" TRACK2)"

set_ok "CCDLINK_READ_MODE.SINGLE_TRACK=On"
set_ok "CCDLINK_SINGLE_TRACK.CENTER=30;HEIGHT=8"
set_ok "CCDLINK_SHUTTER.OPEN=On"
set_ok "CCDLINK_SHUTTER_TIMES.OPENING=20;CLOSING=30"
set_prop "CCD_FRAME_TYPE.FRAME_DARK=On"
expose 0.3 "$work/dark.fits"
for expected in "IMAGETYP=Dark Frame" SHUTTER=closed SHUTOPEN=20 SHUTCLOS=30 TRKCENT=30 AXES=512x1; do
  "$FITS_TOOL" keys "$work/dark.fits" | grep -qxF -- "$expected" || fail "the dark frame has no $expected"
done
set_prop "CCD_FRAME_TYPE.FRAME_BIAS=On"
expose 0.3 "$work/bias.fits"
[ "$(key "$work/bias.fits" EXPTIME)" = 0. ] || fail "a bias of $(key "$work/bias.fits" EXPTIME) s"

# The camera's state is read at the polling period, also after a short exposure or a bias
# (for which INDI's base class shortens its own period, to nothing): about once a second.
readings=$(grep -c -F "read <setNumberVector device='$DEV' name='CCD_TEMPERATURE'" "$work/indi.log" || true)
[ "$readings" -le $((10 * SECONDS + 20)) ] || fail "$readings temperature readings in $SECONDS s"

start_camera reference 0 --detector 512x128
"$CLIENT" --port "$reference_port" cool -40 --wait --timeout 120 >/dev/null
acquire() { "$CLIENT" --port "$reference_port" acquire --out "$work/$1-reference.fits" "${@:2}" >/dev/null; }
acquire fvb --exposure 0.2 --read-mode fvb --accumulations 3 --hspeed 1
acquire multi --exposure 0.2 --read-mode multi-track --tracks 3 --track-height 10 --track-offset 4 --hspeed 1
acquire random --exposure 0.2 --read-mode random-track --track-rows 10-19,40-59 --hspeed 1
acquire dark --exposure 0.3 --read-mode single-track --track-center 30 --track-height 8 --hspeed 1 --shutter open \
  --shutter-opening 20 --shutter-closing 30 --frame-type dark
acquire bias --exposure 0.3 --read-mode single-track --track-center 30 --track-height 8 --hspeed 1 --shutter open \
  --shutter-opening 20 --shutter-closing 30 --frame-type bias
for name in fvb multi random dark bias; do
  # The command line writes a single row as one axis; INDI clients take images only.
  "$FITS_TOOL" compare "$work/$name.fits" "$work/$name-reference.fits" --ignore DATE,DATE-OBS,DATE-END,NAXIS,NAXIS2 ||
    fail "$name differs from ccdlink acquire's"
done
[ "$(key "$work/fvb-reference.fits" AXES)" = 512 ] || fail "the command line's spectrum: $(key "$work/fvb-reference.fits" AXES)"
echo "five spectra and tracks equal to ccdlink acquire's"
