#!/usr/bin/env bash
# quillo-server records benchmark: creates per second at 50 and 500 connections (wrk), sequential list latency on
# 10,000 records filtered on an indexed field, and the server's resident memory. The load generator runs on the
# same machine as the server. Needs wrk, node and a built quillo-server ($QUILLO_BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${QUILLO_BUILD_DIR:-build}"
SERVER="${QUILLO_SERVER:-$BUILD_DIR/quillo-server}"
DURATION="${QUILLO_BENCH_SECONDS:-10}"
[ -x "$SERVER" ] || { echo "bench/server: $SERVER not built" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bench/server: wrk is missing (scripts/setup installs it)" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The built-in schema with open rules: this measures the store and the HTTP layer, not the sign-in.
node -e '
  const fs = require("fs");
  const s = JSON.parse(fs.readFileSync("server/schema.json", "utf8"));
  for (const c of s.collections) for (const r of ["listRule","viewRule","createRule","updateRule","deleteRule"]) c[r] = "";
  fs.writeFileSync(process.argv[1], JSON.stringify(s));
' "$work/schema.json"

"$SERVER" serve --http 127.0.0.1:0 --dir "$work/data" --schema "$work/schema.json" >"$work/out.log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/out.log" 2>/dev/null && break; sleep 0.1; done
url="$(grep -o 'http://[0-9.:]*' "$work/out.log" | head -1)"
[ -n "$url" ] || { echo "bench/server: server did not start" >&2; cat "$work/out.log" >&2; exit 1; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$pid/status"; }

echo "server: $url (pid $pid), idle RSS $(rss) KiB"
for c in 50 500; do
  out="$(wrk -t2 -c"$c" -d"${DURATION}s" --latency -s bench/server/create.lua "$url/api/collections/quickIncomes/records")"
  line="$(grep '^CREATES' <<<"$out")"
  read -r _ total errors rate <<<"$line"
  p50="$(awk '$1=="50%" {print $2}' <<<"$out")"
  p99="$(awk '$1=="99%" {print $2}' <<<"$out")"
  echo "creates, concurrency $c: $rate/s ($total in ${DURATION}s, $errors errors), latency p50 $p50 p99 $p99, RSS $(rss) KiB"
done

# 10,000 stock records over 10 businesses; the list asks for one business's 30 newest, the interface's shape.
QUILLO_URL="$url" node --input-type=module -e '
  const url = process.env.QUILLO_URL;
  const post = (body) => fetch(`${url}/api/collections/stock/records`, {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify(body)});
  let next = 0;
  await Promise.all(Array.from({length: 50}, async () => {
    while (next < 10000) { const i = next++; const r = await post({name: `article ${i}`, quantity: i, businessId: `business${String(i % 10).padStart(7, "0")}`, workspaceId: "w1"}); if (!r.ok) throw new Error(await r.text()); }
  }));
'
filter='businessId%3D%22business0000003%22%20%26%26%20isDeleted%3Dfalse'
list_url="$url/api/collections/stock/records?page=1&perPage=30&filter=$filter&sort=-created"
count="$(curl -s "$list_url" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).totalItems))')"
out="$(wrk -t1 -c1 -d"${DURATION}s" --latency "$list_url")"
echo "sequential list (10,000 records, filter on businessId, $count matches, 30 per page, with total): $(awk '$1=="Latency" && NF>=4 {print "avg " $2 ", max " $4}' <<<"$out" | head -1), p50 $(awk '$1=="50%" {print $2}' <<<"$out"), p99 $(awk '$1=="99%" {print $2}' <<<"$out"), $(awk '/Requests\/sec/ {print $2}' <<<"$out") req/s"
out="$(wrk -t1 -c1 -d"${DURATION}s" --latency "$list_url&skipTotal=1")"
echo "sequential list, skipTotal: p50 $(awk '$1=="50%" {print $2}' <<<"$out"), p99 $(awk '$1=="99%" {print $2}' <<<"$out")"
echo "resident memory: now $(rss) KiB, peak $(hwm) KiB"
