#!/usr/bin/env bash
# The 401 of GET /api/devices without credentials, acsgate against nginx returning the same
# status and body, alternated so both see the same machine load; prints each run and the ratio.
# With a baseline build directory (an older build), its executable takes its turn in the same
# alternation, so before and after are measured under the same load.
#   bench/trivial_route.sh [build-dir] [seconds] [repetitions] [baseline-build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
secs=${2:-10}
reps=${3:-3}
base=${4:+$(realpath "$4")}
# Benchmark-only tools, installed here when missing.
for p in nginx-light wrk; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
     ! { [ "$p" = nginx-light ] && [ -x /usr/sbin/nginx ]; }; then
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get install -y -qq --no-install-recommends "$p" >&2
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

source bench/lib.sh
svc_port=$(free_port); ngx_port=$(free_port); base_port=$(free_port)

(cd "$work" && GENIEACS_NBI_URL="http://127.0.0.1:9" PORT=$svc_port STATIC_API_KEY=bench-key JWT_SECRET=bench-secret \
   ADMIN_PASS=bench-pass exec "$build/acsgate" >/dev/null) &
pids+=($!)
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$svc_port/healthz" && break; sleep 0.05; done
if [ -n "$base" ]; then
  (cd "$work" && GENIEACS_NBI_URL="http://127.0.0.1:9" PORT=$base_port STATIC_API_KEY=bench-key JWT_SECRET=bench-secret \
     ADMIN_PASS=bench-pass exec "$base/acsgate" >/dev/null) &
  pids+=($!)
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$base_port/healthz" && break; sleep 0.05; done
fi

# nginx answers with acsgate's own 401 body and content type, on as many workers as cores.
curl -s -D "$work/h" -o "$work/body" "http://127.0.0.1:$svc_port/api/devices" || true
ctype=$(awk -F': ' 'tolower($1)=="content-type" {sub(/\r$/,"",$2); print $2}' "$work/h")
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work; uwsgi_temp_path $work; scgi_temp_path $work;
  server {
    listen 127.0.0.1:$ngx_port;
    location / { default_type "$ctype"; return 401 '$(cat "$work/body")'; }
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
sleep 0.5

rate() { wrk -t2 -c64 -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v n="$2" 'BEGIN {printf "%.2f", a/n}'; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratios=(); base_ratios=()
for i in $(seq 1 "$reps"); do
  a=$(rate "http://127.0.0.1:$svc_port/api/devices")
  n=$(rate "http://127.0.0.1:$ngx_port/api/devices")
  ratios+=("$(ratio "$a" "$n")")
  line="run $i: acsgate $a req/s, nginx $n req/s, ratio ${ratios[-1]}"
  if [ -n "$base" ]; then
    b=$(rate "http://127.0.0.1:$base_port/api/devices")
    base_ratios+=("$(ratio "$b" "$n")")
    line="$line; baseline $b req/s, ratio ${base_ratios[-1]}"
  fi
  echo "$line"
done
summary="median ratio: acsgate $(printf '%s\n' "${ratios[@]}" | median)"
[ -n "$base" ] && summary="$summary, baseline $(printf '%s\n' "${base_ratios[@]}" | median)"
echo "$summary"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
