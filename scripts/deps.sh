#!/usr/bin/env bash
# Installs the Debian packages that the build, the tools and the tests need, if any is missing.
set -euo pipefail
# ccdlink web: Boost's headers (Beast and Asio); npm brings the page's plotting library at build
# time and puppeteer-core for the page's tests, which run in the system's chromium. Mono builds
# and runs the C interface's C# example. The INDI driver: libindi-dev (INDI::CCD), and indi-bin
# (indiserver, indi_getprop, indi_setprop, indi_eval) for its tests.
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libasio-dev libcfitsio-dev libpng-dev
      nlohmann-json3-dev fitsverify valgrind pybind11-dev python3-dev python3-numpy python3-pytest
      libboost-dev chromium doxygen mono-mcs mono-runtime libindi-dev indi-bin)
missing=()
# The Debian package and its tests: help2man makes the manual pages, dpkg-dev's dpkg-shlibdeps
# the dependencies, lintian checks the package, systemd-analyze the units, systemd-nspawn
# boots systemd in a container to run the service, logrotate reads its file.
pkgs+=(help2man dpkg-dev lintian systemd systemd-container logrotate man-db adduser)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm from Debian unless a node with its npm is there already.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
# apt-get, waiting while another apt (an upgrade, another developer's install) holds its lock:
# up to 10 minutes, then it fails as apt-get does.
apt_get() {
  local errors
  errors=$(mktemp)
  for _ in $(seq 60); do
    if DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=10 "$@" 2>"$errors"; then
      rm -f "$errors"
      return 0
    fi
    if ! grep -qi "lock" "$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    echo "waiting for another apt to release its lock..." >&2
    sleep 10
  done
  cat "$errors" >&2
  rm -f "$errors"
  return 1
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}" >/dev/null
fi
