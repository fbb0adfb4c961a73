#!/usr/bin/env bash
# First-download benchmark of the interface: initialSync of 50,000 records (QUILLO_BENCH_RECORDS) spread over the
# eleven synchronised collections, from the real quillo-server, in Node with fake-indexeddb and in headless
# Chromium with its real IndexedDB (when /usr/bin/chromium is installed), then in the desktop shell's WebKitGTK
# (webkit.sh, when Xvfb and WebKitWebDriver are installed). QUILLO_BUILD_DIR names the build folder of the server
# (default build), QUILLO_SERVER_BIN the binary itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
export QUILLO_SERVER_BIN="${QUILLO_SERVER_BIN:-$PWD/${QUILLO_BUILD_DIR:-build}/quillo-server}"
(cd ui && node_modules/.bin/vitest run --config ../bench/ui-sync/vitest.config.mjs --reporter=dot)
if command -v Xvfb >/dev/null && command -v WebKitWebDriver >/dev/null; then
  exec bench/ui-sync/webkit.sh
fi
echo "[ui-sync] WebKitGTK not measured: Xvfb or WebKitWebDriver missing"
