#!/usr/bin/env bash
# Realtime broadcast benchmark (one event to 1,000 subscribers): raises the open-file limit that 1,000 client
# connections plus the server's own need, then runs broadcast.mjs. QUILLO_BUILD_DIR names the build folder
# (default build); extra arguments: [subscribers] [rounds].
set -euo pipefail
cd "$(dirname "$0")/../.."
hard=$(ulimit -Hn)
want=8192
if [ "$hard" != unlimited ] && [ "$hard" -lt "$want" ]; then want=$hard; fi
ulimit -n "$want"
exec node bench/realtime/broadcast.mjs "$@"
