#!/usr/bin/env bash
# Device detail of a large real document: acsgate's own time (the detail reply's time less a
# raw fetch of the same document from the NBI, both over loopback, alternated) against a
# simdjson parse of the very bytes the NBI sent.
#   bench/device_detail.sh [build-dir] [rounds] [fixture]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-40}
fixture=${3:-tests/fixtures/devices/huawei-eg8145x6.json}

source bench/lib.sh
sim_port=$(free_port); svc_port=$(free_port)

"$build/acs-sim" --port "$sim_port" --no-demo --load "$fixture" >/dev/null &
pids+=($!)
# No Redis: every detail request reads the document from the NBI.
(cd "$work" && GENIEACS_NBI_URL="http://127.0.0.1:$sim_port" PORT=$svc_port STATIC_API_KEY=bench-key \
   JWT_SECRET=bench-secret ADMIN_PASS=bench-pass exec "$build/acsgate" >/dev/null) &
pids+=($!)
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$svc_port/healthz" && break; sleep 0.05; done

id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["_id"])' "$fixture")
query=$(python3 -c 'import json,sys,urllib.parse; print(urllib.parse.quote(json.dumps({"_id":sys.argv[1]},separators=(",",":"))))' "$id")
eid=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=""))' "$id")
raw_url="http://127.0.0.1:$sim_port/devices/?query=$query"
detail_url="http://127.0.0.1:$svc_port/api/devices/detail?id=$eid"

curl -sf -o "$work/raw.json" "$raw_url"
curl -sf -o "$work/detail.json" -H 'X-API-Key: bench-key' "$detail_url"
# The NBI's reply is a one-element list; the parse bench wraps the document in one again.
python3 - "$work/raw.json" "$work/doc.json" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read().strip()
assert b[:1] == b'[' and b[-1:] == b']'
open(sys.argv[2], 'wb').write(b[1:-1])
PY

for _ in $(seq 1 5); do curl -s -o /dev/null -H 'X-API-Key: bench-key' "$detail_url"; done
: >"$work/raw.t"; : >"$work/detail.t"
for _ in $(seq 1 "$rounds"); do
  curl -s -o /dev/null -w '%{time_total}\n' "$raw_url" >>"$work/raw.t"
  curl -s -o /dev/null -w '%{time_total}\n' -H 'X-API-Key: bench-key' "$detail_url" >>"$work/detail.t"
done
parse_ms=$(ACSGATE_BENCH_DOCUMENT="$work/doc.json" "$build/micro_bench" --benchmark_filter='^BM_SimdjsonParse$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; r=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name")=="median"][0]; print(r["real_time"])')

python3 - "$work/raw.t" "$work/detail.t" "$parse_ms" "$(stat -c %s "$work/raw.json")" "$(stat -c %s "$work/detail.json")" <<'PY'
import statistics, sys
raw = [float(x) * 1000 for x in open(sys.argv[1])]
det = [float(x) * 1000 for x in open(sys.argv[2])]
parse = float(sys.argv[3])
own = statistics.median(det) - statistics.median(raw)
print(f"document {int(sys.argv[4]):,} bytes from the NBI, reply {int(sys.argv[5]):,} bytes, {len(raw)} rounds")
print(f"raw NBI fetch  median {statistics.median(raw):.2f} ms")
print(f"device detail  median {statistics.median(det):.2f} ms")
print(f"own time       {own:.2f} ms")
print(f"simdjson parse {parse:.3f} ms")
print(f"ratio          {own / parse:.1f}x (goal: at most 10x)")
PY
