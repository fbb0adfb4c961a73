#!/usr/bin/env bash
# First-download benchmark in the desktop shell's web view (WebKitGTK): builds the benchmark page with Vite, builds a
# quillo-gestion that embeds it (its own build folder, QUILLO_BENCH_SHELL_BUILD, default <build>/ui-sync-webkit),
# seeds the real quillo-server and runs the page at app://localhost under Xvfb through WebKitWebDriver.
# QUILLO_BUILD_DIR names the build folder of the server (default build), QUILLO_SERVER_BIN the binary itself;
# QUILLO_BENCH_SHELL skips the page and shell builds and uses that binary, which must embed the page.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build="$root/${QUILLO_BUILD_DIR:-build}"
export QUILLO_SERVER_BIN="${QUILLO_SERVER_BIN:-$build/quillo-server}"
if [[ -z "${QUILLO_BENCH_SHELL:-}" ]]; then
  shell_build="${QUILLO_BENCH_SHELL_BUILD:-$build/ui-sync-webkit}"
  mkdir -p "$shell_build"
  shell_build="$(cd "$shell_build" && pwd)"
  (cd ui && QUILLO_BENCH_PAGE_OUT="$shell_build/page" node_modules/.bin/vite build \
    --config ../bench/ui-sync/page/vite.config.mjs)
  cmake -S . -B "$shell_build" -G Ninja -DQUILLO_UI_OUT="$shell_build/page" -DQUILLO_BUILD_SHELL=ON \
    -DQUILLO_BUILD_SERVER=OFF -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$shell_build" -j"${QUILLO_BENCH_JOBS:-2}" --target quillo-gestion >/dev/null
  export QUILLO_BENCH_SHELL="$shell_build/quillo-gestion"
fi
cd ui
exec node_modules/.bin/vitest run --config ../bench/ui-sync/webkit.vitest.config.mjs --reporter=dot
