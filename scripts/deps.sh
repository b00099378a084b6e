#!/usr/bin/env bash
# Installs the Debian packages that the build, the tools and the tests need, if any is missing.
set -euo pipefail
# ccdlink web: cpp-httplib; npm brings the page's plotting library at build time and
# puppeteer-core for the page's tests, which run in the system's chromium. The INDI driver:
# libindi-dev (INDI::CCD), and indi-bin (indiserver, indi_getprop, indi_setprop, indi_eval) for
# its tests.
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libasio-dev libcfitsio-dev libpng-dev
      nlohmann-json3-dev fitsverify valgrind pybind11-dev python3-dev python3-numpy python3-pytest
      libcpp-httplib-dev chromium libindi-dev indi-bin)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm from Debian unless a node with its npm is there already.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
