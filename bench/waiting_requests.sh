#!/usr/bin/env bash
# Requests held open by a device whose tasks stay pending (acs-sim --pending), then logins one
# after another: the service's resident memory per waiting request and the login latency
# meanwhile. Each waiting request polls the NBI once a second, as in production.
#   bench/waiting_requests.sh [build-dir[,build-dir...]] [waiting-requests] [logins] [wan|wlan]
# wan (the default): PATCH of one WAN connection; wlan: PUT of one WLAN's SSID. Several build
# directories, comma-separated, are measured one after the other in the same run (an older
# build as the baseline of a newer one).
set -euo pipefail
cd "$(dirname "$0")/.."
builds=${1:-build}
waiting=${2:-2000}
logins=${3:-200}
route=${4:-wan}
ulimit -n 65536 2>/dev/null || ulimit -n 8192
case "$route" in
  wan | wlan) ;;
  *) echo "route must be wan or wlan" >&2; exit 2 ;;
esac

source bench/lib.sh

stats() { sort -n | awk '{a[NR]=$1*1000} END {printf "p50 %.2f ms  p99 %.2f ms  max %.2f ms (n=%d)\n", a[int(NR*0.5)+1], a[int(NR*0.99)+1], a[NR], NR}'; }

measure() {
  local build
  build=$(realpath "$1")
  local sim_port svc_port sim svc device base_tasks idle loaded held open wrk_pid
  sim_port=$(free_port); svc_port=$(free_port)
  sim="http://127.0.0.1:$sim_port"
  "$build/acs-sim" --port "$sim_port" --pending >/dev/null &
  local sim_pid=$!
  pids+=($sim_pid)
  (cd "$work" && GENIEACS_NBI_URL="$sim" PORT=$svc_port STATIC_API_KEY=bench-key \
     JWT_SECRET=bench-secret ADMIN_PASS=bench-pass exec "$build/acsgate" >/dev/null) &
  svc=$!
  pids+=($svc)
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$svc_port/healthz" && break; sleep 0.05; done
  for _ in $(seq 1 100); do curl -s -o /dev/null "$sim/devices/?query=%7B%7D&projection=_id&limit=1" && break; sleep 0.05; done

  device=$(curl -s "$sim/devices/?query=%7B%7D&projection=_id&limit=1" |
    python3 -c 'import json,sys,urllib.parse; print(urllib.parse.quote(json.load(sys.stdin)[0]["_id"], safe=""))')
  pending_tasks() { curl -s -D - -o /dev/null "$sim/tasks/?query=%7B%7D&limit=1" | awk 'tolower($1)=="total:" {print $2+0}'; }
  login() {
    curl -s -o /dev/null -w '%{time_total}\n' -X POST -d '{"username":"admin","password":"bench-pass"}' \
      "http://127.0.0.1:$svc_port/api/auth/login"
  }
  rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$svc/status"; }

  local method url body
  if [ "$route" = wan ]; then
    method=PATCH; url="http://127.0.0.1:$svc_port/api/devices/$device/wan/pppoe/1/1"
    body='{"vlan_id":100,"username":"bench-user"}'
  else
    method=PUT; url="http://127.0.0.1:$svc_port/api/devices/$device/wlan/1/ssid"
    body='{"ssid":"bench-ssid"}'
  fi
  echo "== $build ($route: $method ${url#http://127.0.0.1:$svc_port})"
  # Warm the allocator and the code paths once, so the idle figure is not a cold start.
  curl -s -o /dev/null -X "$method" -H 'X-API-Key: bench-key' -H 'Content-Type: application/json' -d "$body" \
    "$url" --max-time 2 || true
  echo -n "login latency, idle:               "; for _ in $(seq 1 "$logins"); do login; done | stats
  idle=$(rss_kib)
  base_tasks=$(pending_tasks)
  echo "idle RSS: $((idle / 1024)) MiB ($idle KiB)"

  # One request per connection: every reply waits for the task deadline (60 s), far beyond wrk's run.
  cat >"$work/load.lua" <<LUA
wrk.method = "$method"
wrk.body = '$body'
wrk.headers["X-API-Key"] = "bench-key"
wrk.headers["Content-Type"] = "application/json"
LUA
  wrk -t2 -c"$waiting" -d40s --timeout 70s -s "$work/load.lua" "$url" >"$work/wrk.txt" 2>&1 &
  wrk_pid=$!
  SECONDS=0
  pids+=($wrk_pid)
  for _ in $(seq 1 200); do
    [ "$(( $(pending_tasks) - base_tasks ))" -ge "$waiting" ] && break
    sleep 0.1
  done
  echo "all waiting $SECONDS s after the load began"
  sleep 3  # a few poll rounds, so every waiting request has polled at least twice
  held=$(( $(pending_tasks) - base_tasks ))
  loaded=$(rss_kib)
  echo "requests waiting on a pending task: $held"
  echo "RSS with them waiting: $((loaded / 1024)) MiB ($loaded KiB)  ->  $(( (loaded - idle) * 1024 / held )) bytes per waiting request"
  cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
  local svc_cpu sim_cpu tick
  tick=$(getconf CLK_TCK)
  svc_cpu=$(cpu_ticks "$svc"); sim_cpu=$(cpu_ticks "$sim_pid"); sleep 5
  svc_cpu=$(( ($(cpu_ticks "$svc") - svc_cpu) * 1000 / tick )); sim_cpu=$(( ($(cpu_ticks "$sim_pid") - sim_cpu) * 1000 / tick ))
  echo "CPU over 5 s while they wait: acsgate $svc_cpu ms ($(( svc_cpu * 1000 / (5 * held) )) us per poll), simulator $sim_cpu ms"
  echo -n "login latency, while they wait:    "; for _ in $(seq 1 "$logins"); do login; done | stats
  open=$(ss -tn state established "( sport = :$svc_port )" 2>/dev/null | tail -n +2 | wc -l)
  echo "RSS after the logins: $(( $(rss_kib) / 1024 )) MiB; client connections still open: $open"
  kill "$wrk_pid" "$svc" "$sim_pid" 2>/dev/null || true
  wait "$wrk_pid" "$svc" "$sim_pid" 2>/dev/null || true
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
IFS=, read -ra dirs <<<"$builds"
for d in "${dirs[@]}"; do measure "$d"; done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
