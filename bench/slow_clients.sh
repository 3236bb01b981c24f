#!/usr/bin/env bash
# 2,000 connections that each send half a request line and then nothing, as a slow or hostile
# client would; meanwhile 200 logins one after another on fresh connections. Shows the login
# latency under that load, that the slow connections are closed once the header limit passes,
# and the resident memory before, during and after.
#   bench/slow_clients.sh [build-dir] [connections] [header-limit-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
conns=${2:-2000}
limit=${3:-10}
ulimit -n 65536 2>/dev/null || ulimit -n 8192

source bench/lib.sh
svc_port=$(free_port)

(cd "$work" && GENIEACS_NBI_URL="http://127.0.0.1:9" PORT=$svc_port JWT_SECRET=bench-secret ADMIN_PASS=bench-pass \
   HTTP_HEADER_TIMEOUT=${limit}s exec "$OLDPWD/$build/acsgate" >/dev/null) &
svc=$!
pids+=($svc)
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$svc_port/healthz" && break; sleep 0.05; done

login() {
  curl -s -o /dev/null -w '%{time_total}\n' -X POST -d '{"username":"admin","password":"bench-pass"}' \
    "http://127.0.0.1:$svc_port/api/auth/login"
}
stats() { sort -n | awk '{a[NR]=$1*1000} END {printf "p50 %.2f ms  p99 %.2f ms  max %.2f ms (n=%d)\n", a[int(NR*0.5)+1], a[int(NR*0.99)+1], a[NR], NR}'; }
rss() { awk '/VmRSS/ {printf "%.1f MiB\n", $2/1024}' "/proc/$svc/status"; }
open_conns() { ss -tn state established "( sport = :$svc_port )" 2>/dev/null | tail -n +2 | wc -l; }

echo "idle RSS: $(rss)"
echo -n "login latency, idle:            "; for _ in $(seq 1 200); do login; done | stats

python3 - "$svc_port" "$conns" "$(( limit + 30 ))" <<'PY' &
import socket, sys, time
port, n, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
socks = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/dev")
    socks.append(s)
time.sleep(hold)
PY
pids+=($!)
sleep 3
echo "slow connections open at the service: $(open_conns)"
echo "RSS with them open: $(rss)"
echo -n "login latency, $conns slow open: "; for _ in $(seq 1 200); do login; done | stats
sleep "$limit"
sleep 2
echo "slow connections open after the ${limit}s header limit: $(open_conns)"
echo "RSS right after: $(rss)"
sleep 12  # the service returns freed memory to the system on its next 10-second check
echo "RSS 12 s later: $(rss)"
