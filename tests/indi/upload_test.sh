#!/usr/bin/env bash
# Local uploads: saved only within the folder that the driver's user allows (here
# CCDLINK_INDI_UPLOAD_ROOT), whatever folder or prefix a client names; numbered after the
# highest file there, never replacing one, and told in CCD_FILE_PATH; a series of them; one that
# cannot be saved is sent to the clients instead.
#   upload_test.sh SERVER CLIENT DRIVERS FITS_TOOL FITSVERIFY
SERVER=$1 CLIENT=$2 DRIVERS=$3 FITS_TOOL=$4 FITSVERIFY=$5
source "$(dirname "$0")/lib.sh"

start_camera camera 0 --detector 256x64
start_indi indi indi_ccdlink_ccd
connect camera
root=$CCDLINK_INDI_UPLOAD_ROOT
[ "$(get_prop UPLOAD_SETTINGS.UPLOAD_DIR)" = "$root" ] || fail "the folder at first: $(get_prop UPLOAD_SETTINGS.UPLOAD_DIR)"

mkdir -p "$work/outside"
ln -s "$work/outside" "$root/escape"
# Each refusal has its own line in the log: once it is there, the driver has had the setting.
refused() {
  set_prop "UPLOAD_SETTINGS.UPLOAD_DIR=$1;UPLOAD_PREFIX=$2"
  log_has "UPLOAD_SETTINGS: $3"
  [ "$(state_of UPLOAD_SETTINGS)" = Alert ] || fail "taken: $1 $2"
  [ "$(get_prop UPLOAD_SETTINGS.UPLOAD_DIR)" = "$root" ] || fail "the folder became $(get_prop UPLOAD_SETTINGS.UPLOAD_DIR)"
}
refused /etc IMAGE_XXX "/etc is not within $root"
refused ../outside IMAGE_XXX "../outside is not within $root"
refused escape IMAGE_XXX "escape leads to $work/outside"
refused night1 ../../etc/IMAGE_XXX "the file prefix ../../etc/IMAGE_XXX names a folder"

set_prop "UPLOAD_SETTINGS.UPLOAD_DIR=night1;UPLOAD_PREFIX=spectrum_XXX"
wait_for "\"$DEV.UPLOAD_SETTINGS._STATE\"==1" 60 || fail "a folder within: $(state_of UPLOAD_SETTINGS)"
set_ok "UPLOAD_MODE.UPLOAD_LOCAL=On"
set_ok "CCDLINK_READ_MODE.FVB=On"
mkdir -p "$root/night1"
echo "not ours" >"$root/night1/spectrum_002.fits"
saved_as() { [ "$(get_prop CCD_FILE_PATH.FILE_PATH)" = "$1" ]; }
for expected in spectrum_003.fits spectrum_004.fits; do
  set_prop "CCD_EXPOSURE.CCD_EXPOSURE_VALUE=0.1"
  # The file's path is told once it is saved, just before the exposure ends.
  wait_until 120 saved_as "$root/night1/$expected" || fail "saved as $(get_prop CCD_FILE_PATH.FILE_PATH)"
  wait_for "abs(\"$DEV.CCD_EXPOSURE._STATE\"-2)==1" 120 || fail "the exposure did not end"
  [ "$(state_of CCD_EXPOSURE)" = Ok ] || fail "the exposure ended $(state_of CCD_EXPOSURE)"
  "$FITSVERIFY" -q "$root/night1/$expected" >/dev/null || fail "$expected does not pass fitsverify"
done
[ "$(cat "$root/night1/spectrum_002.fits")" = "not ours" ] || fail "a file that was there was replaced"

# A series of three, one frame after the other (INDI's fast exposure), with the object named.
set_prop "FITS_HEADER.FITS_OBJECT=NGC 7000;FITS_OBSERVER=The lab"
set_prop "CCD_FAST_TOGGLE.INDI_ENABLED=On"
set_prop "CCD_FAST_COUNT.FRAMES=3"
set_prop "CCD_EXPOSURE.CCD_EXPOSURE_VALUE=0.1"
wait_until 120 test -f "$root/night1/spectrum_007.fits" || fail "no series: $(ls "$root/night1")"
wait_for "\"$DEV.CCD_EXPOSURE._STATE\"==1" 120 || fail "the series ended $(state_of CCD_EXPOSURE)"
for n in 005 006 007; do
  "$FITSVERIFY" -q "$root/night1/spectrum_$n.fits" >/dev/null || fail "spectrum_$n.fits does not pass fitsverify"
  "$FITS_TOOL" keys "$root/night1/spectrum_$n.fits" | grep -qx "OBJECT=NGC 7000" || fail "spectrum_$n.fits names no object"
  "$FITS_TOOL" keys "$root/night1/spectrum_$n.fits" | grep -qx "OBSERVER=The lab" || fail "spectrum_$n.fits names no observer"
done
[ -z "$(ls -A "$work/outside")" ] || fail "written outside: $(ls "$work/outside")"
# A file that cannot be saved (a file where its folder would be) still goes to the clients.
echo "in the way" >"$root/blocked"
set_prop "UPLOAD_SETTINGS.UPLOAD_DIR=blocked;UPLOAD_PREFIX=IMAGE_XXX"
set_prop "UPLOAD_MODE.UPLOAD_LOCAL=On"
set_prop "CCD_FAST_TOGGLE.INDI_DISABLED=On"
expose 0.1 "$work/rescued.fits" Alert
log_has "CCD_EXPOSURE: the image could not be saved: cannot make the folder $root/blocked"
"$FITS_TOOL" keys "$work/rescued.fits" | grep -qx "READMODE=fvb" || fail "not the spectrum"
echo "local uploads within $root only"
