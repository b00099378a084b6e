#!/usr/bin/env bash
# Past one computer: a second indiserver that chains the device of the first
# ("CcdLink CCD"@127.0.0.1:PORT, each server with its own local socket) gives the same file
# for the same exposure as the first server itself does.
#   chain_test.sh SERVER CLIENT DRIVERS FITS_TOOL FITSVERIFY
SERVER=$1 CLIENT=$2 DRIVERS=$3 FITS_TOOL=$4 FITSVERIFY=$5
source "$(dirname "$0")/lib.sh"

# The same exposure on two cameras of the same start: one through its own INDI server, the
# other through a server that chains it.
run() {
  on=$1
  connect "$2"
  wait_for "\"$DEV.CCD_TEMPERATURE._STATE\"==1" 120 || fail "the temperature is $(state_of CCD_TEMPERATURE)"
  set_ok "CCD_BINNING.HOR_BIN=4;VER_BIN=2"
  expose 0.3 "$work/$1.fits"
}

start_camera near 0 --detector 512x128
start_indi direct indi_ccdlink_ccd
run direct near

start_camera far 0 --detector 512x128
start_indi instrument indi_ccdlink_ccd
start_indi hub "$DEV@127.0.0.1:$instrument_port"
run hub far

"$FITS_TOOL" compare "$work/direct.fits" "$work/hub.fits" --ignore DATE,DATE-OBS,DATE-END ||
  fail "the chained server's file differs"
echo "the same file through a chained INDI server"
