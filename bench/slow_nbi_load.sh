#!/usr/bin/env bash
# 1,000 concurrent device-list requests held open by a slow NBI, and meanwhile the latency of
# a request that needs no NBI (login) and the service's resident memory.
#   bench/slow_nbi_load.sh [build-dir] [connections] [nbi-delay-ms]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
conns=${2:-1000}
delay=${3:-8000}
ulimit -n 65536 2>/dev/null || ulimit -n 4096

source bench/lib.sh
sim_port=$(free_port); svc_port=$(free_port)

"$build/acs-sim" --port "$sim_port" --slow-ms "$delay" >/dev/null &
pids+=($!)
(cd "$work" && GENIEACS_NBI_URL="http://127.0.0.1:$sim_port" PORT=$svc_port STATIC_API_KEY=bench-key \
   JWT_SECRET=bench-secret ADMIN_PASS=bench-pass exec "$OLDPWD/$build/acsgate" >/dev/null) &
svc=$!
pids+=($svc)
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$svc_port/api/auth/login" && break; sleep 0.05; done

login() {
  curl -s -o /dev/null -w '%{time_total}\n' -X POST -d '{"username":"admin","password":"bench-pass"}' \
    "http://127.0.0.1:$svc_port/api/auth/login"
}
stats() { sort -n | awk '{a[NR]=$1*1000} END {printf "p50 %.2f ms  p99 %.2f ms  max %.2f ms (n=%d)\n", a[int(NR*0.5)+1], a[int(NR*0.99)+1], a[NR], NR}'; }
rss() { awk '/VmRSS/ {printf "%.1f MiB\n", $2/1024}' "/proc/$svc/status"; }

echo "idle RSS: $(rss)"
echo -n "login latency, idle:        "; for _ in $(seq 1 200); do login; done | stats

# Hold $conns list requests open at the slow NBI for the whole measuring window.
wrk -t2 -c"$conns" -d"$(( delay / 1000 + 6 ))s" --timeout 30s -H 'X-API-Key: bench-key' \
  "http://127.0.0.1:$svc_port/api/devices" >"$work/wrk.txt" 2>&1 &
wrk_pid=$!
pids+=($wrk_pid)
sleep 2
open=$(ss -tn state established "( sport = :$svc_port )" 2>/dev/null | tail -n +2 | wc -l)
echo "connections held open at the service: $open"
echo "RSS while $conns requests wait on the NBI: $(rss)"
echo -n "login latency, under load:  "; for _ in $(seq 1 200); do login; done | stats
echo "RSS after: $(rss)"
wait "$wrk_pid" || true
grep -E 'requests in|Non-2xx|Socket errors' "$work/wrk.txt" || true
