#!/usr/bin/env bash
# The camera server's address and the readout settings are kept in INDI's configuration: a
# driver started again knows the server before it connects, and once connected gives the
# camera the settings it had.
#   config_test.sh SERVER CLIENT DRIVERS FITS_TOOL FITSVERIFY
SERVER=$1 CLIENT=$2 DRIVERS=$3 FITS_TOOL=$4 FITSVERIFY=$5
source "$(dirname "$0")/lib.sh"

start_camera camera 0 --detector 256x64
start_indi first indi_ccdlink_ccd
on=first
connect camera
for setting in "CCDLINK_READ_MODE.MULTI_TRACK=On" "CCDLINK_MULTI_TRACK.TRACKS=3;HEIGHT=5;OFFSET=0" \
  "CCDLINK_ACCUMULATIONS.COUNT=4" "CCDLINK_VSPEED.VSPEED_2=On"; do
  set_ok "$setting"
done
set_prop "CONFIG_PROCESS.CONFIG_SAVE=On"
wait_until 30 grep -q "CCDLINK_ACCUMULATIONS" "$HOME/.indi/${DEV}_config.xml" || fail "no configuration saved"
set_prop "CONNECTION.DISCONNECT=On"
wait_for "\"$DEV.CONNECTION.CONNECT\"==0" 60 || fail "not disconnected"

start_indi second indi_ccdlink_ccd
on=second
# The driver defines the address with its default and then gives it the configuration's: a
# client may see the one before the other.
port_is() { [ "$(get_prop DEVICE_ADDRESS.PORT)" = "$1" ]; }
wait_until 60 port_is "$camera_port" || fail "the port kept: $(get_prop DEVICE_ADDRESS.PORT)"
set_prop "CONNECTION.CONNECT=On"
wait_for "\"$DEV.CONNECTION._STATE\"==1" 60 || fail "not connected: $(state_of CONNECTION)"
wait_for "\"$DEV.CCDLINK_ACCUMULATIONS.COUNT\"==4" 60 || fail "accumulations $(get_prop CCDLINK_ACCUMULATIONS.COUNT)"
[ "$(settled_state CCDLINK_ACCUMULATIONS)" = Ok ] || fail "accumulations not taken: $(state_of CCDLINK_ACCUMULATIONS)"
[ "$(get_prop CCDLINK_READ_MODE.MULTI_TRACK)" = On ] || fail "the read mode was not kept"
[ "$(get_prop CCDLINK_MULTI_TRACK.TRACKS)" = 3 ] || fail "the tracks were not kept"
[ "$(get_prop CCDLINK_VSPEED.VSPEED_2)" = On ] || fail "the speed was not kept"
expose 0.1 "$work/kept.fits"
"$FITS_TOOL" keys "$work/kept.fits" | grep -qx "AXES=256x3" || fail "not three tracks: $("$FITS_TOOL" keys "$work/kept.fits" | grep AXES)"
"$FITS_TOOL" keys "$work/kept.fits" | grep -qx "ACCUMUL=4" || fail "not four accumulations"
echo "the configuration kept the server and the settings"
