#!/usr/bin/env bash
# Failures as INDI users expect them: a setting that the camera refuses puts its property in
# Alert, with the camera's number and text in the driver's log and the values as they were; a
# camera server that cannot be reached, or goes away, is an Alert on CONNECTION, tried again,
# and recovered from once it is back. While the camera exposes, the driver answers at once,
# shows the time left, and aborts.
#   failures_test.sh SERVER CLIENT DRIVERS FITS_TOOL FITSVERIFY
SERVER=$1 CLIENT=$2 DRIVERS=$3 FITS_TOOL=$4 FITSVERIFY=$5
source "$(dirname "$0")/lib.sh"

start_camera camera 0 --detector 1024x256
start_indi indi indi_ccdlink_ccd

# Nothing at the port yet: the camera server is started below on a port found free.
start_camera probe 0
probe_at=$probe_port
stop_camera probe
set_prop "DEVICE_ADDRESS.ADDRESS=127.0.0.1;PORT=$probe_at"
set_prop "CONNECTION.CONNECT=On"
wait_for "\"$DEV.CONNECTION._STATE\"==3" 60 || fail "connecting to nothing: $(state_of CONNECTION)"
log_has "[ERROR] cannot connect to 127.0.0.1:$probe_at: Connection refused"

connect camera

# Refused by the camera: Alert, its error in the log, the values put back.
set_alert "CCDLINK_SINGLE_TRACK.CENTER=250;HEIGHT=20"
log_has "CCDLINK_SINGLE_TRACK: the camera refused SetSingleTrack(250, 20): error 20067 (0x80044E63): Invalid track height."
[ "$(get_prop CCDLINK_SINGLE_TRACK.CENTER)" = 129 ] || fail "the centre stays $(get_prop CCDLINK_SINGLE_TRACK.CENTER)"
set_alert "CCD_FRAME.X=1000;Y=0;WIDTH=100;HEIGHT=10"
log_has "CCD_FRAME: the camera refused SetImage(1, 1, 1001, 1100, 1, 10): error 20069 (0x80044E65): Invalid horizontal end pixel."
[ "$(get_prop CCD_FRAME.WIDTH)" = 1024 ] || fail "the frame stays $(get_prop CCD_FRAME.WIDTH) wide"
set_alert "CCDLINK_RANDOM_TRACKS.ROWS=10-x"
log_has "CCDLINK_RANDOM_TRACKS: 'x' is not a whole number"
# A setting the camera takes after one it refused.
set_ok "CCDLINK_SINGLE_TRACK.CENTER=200;HEIGHT=20"

# A long exposure: Busy, its time left counting down, the driver answering meanwhile; then
# aborted.
set_prop "CCD_EXPOSURE.CCD_EXPOSURE_VALUE=600"
wait_for "\"$DEV.CCD_EXPOSURE.CCD_EXPOSURE_VALUE\"<599.5" 60 || fail "no time left told"
[ "$(state_of CCD_EXPOSURE)" = Busy ] || fail "exposing: $(state_of CCD_EXPOSURE)"
set_prop "CCD_ABORT_EXPOSURE.ABORT=On"
wait_for "\"$DEV.CCD_EXPOSURE._STATE\"==0" 60 || fail "aborted: $(state_of CCD_EXPOSURE)"
log_has "[INFO] The exposure was aborted."

# The camera server goes away: Alert, tried again, and back once it is.
stop_camera camera
wait_for "\"$DEV.CONNECTION._STATE\"==3" 60 || fail "the server stopped: $(state_of CONNECTION)"
log_has "[ERROR] Lost the camera server at 127.0.0.1:$camera_port: the server closed the connection. Trying again every 2 s."
log_has "Still no camera server at 127.0.0.1:$camera_port (attempt 1)"
set_prop "CCD_EXPOSURE.CCD_EXPOSURE_VALUE=0.1"
wait_for "\"$DEV.CCD_EXPOSURE._STATE\"==3" 60 || fail "an exposure without a server: $(state_of CCD_EXPOSURE)"
log_has "CCD_EXPOSURE: the camera server is not connected."
start_camera camera "$camera_port" --detector 1024x256
wait_for "\"$DEV.CONNECTION._STATE\"==1" 60 || fail "not recovered: $(state_of CONNECTION)"
log_has "The camera server at 127.0.0.1:$camera_port is back."
expose 0.2 "$work/after.fits"
echo "refusals, a lost server and an abort as INDI clients expect them"
