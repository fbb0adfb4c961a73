#!/usr/bin/env bash
# Benchmark of the interface's offline-queue replay: 1,000 queued writes sent to a real quillo-server started on a
# free port with a temporary data folder. Uses $QUILLO_SERVER_BIN, else the server of $QUILLO_BUILD_DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${QUILLO_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
export QUILLO_SERVER_BIN="${QUILLO_SERVER_BIN:-$build/quillo-server}"
if [ ! -x "$QUILLO_SERVER_BIN" ]; then
  echo "ui-replay: quillo-server not found at $QUILLO_SERVER_BIN (build it first); skipped"
  exit 0
fi
cd "$repo/ui"
exec npx vitest run --config "$here/vitest.config.mjs" --reporter=verbose
