#!/usr/bin/env bash
# Runs the page's tests in the system's headless Chromium, driven by puppeteer-core.
#   run.sh WORKDIR SERVER_EXE CLIENT_EXE
# puppeteer-core is installed into WORKDIR by npm ci from the committed lock file, once and
# again whenever the lock file changes. Chromium is $CCDLINK_CHROMIUM, else chromium on PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
export CCDLINK_SERVER_EXE=$2 CCDLINK_CLIENT_EXE=$3

if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/puppeteer-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
export CCDLINK_NODE_MODULES=$work/node_modules
if [ -z "${CCDLINK_CHROMIUM:-}" ]; then
  CCDLINK_CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
fi
if [ -z "$CCDLINK_CHROMIUM" ]; then
  echo "no chromium on PATH and CCDLINK_CHROMIUM not set (scripts/deps.sh installs it)" >&2
  exit 1
fi
export CCDLINK_CHROMIUM
exec node --test --test-concurrency=1 "$here/web.test.mjs"
