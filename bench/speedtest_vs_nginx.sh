#!/usr/bin/env bash
# The speed-test transfer against nginx on loopback, in the same run: a 100 MiB download
# (size=100; nginx serves a 100 MiB file with sendfile) and a 100 MiB upload (nginx reads and
# discards the body), several rounds taken in turn, medians and ratios; then the service's
# resident memory while a 1 GiB upload streams through it.
#   bench/speedtest_vs_nginx.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { scripts/install-deps.sh bench; nginx_bin=/usr/sbin/nginx; }

source bench/lib.sh
# nginx and the service let go of the scratch directory before it goes.
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
svc_port=$(free_port); nginx_port=$(free_port); nbi_port=$(free_port)

chmod 755 "$work"  # nginx workers drop root and must read the file
head -c $((100 * 1024 * 1024)) /dev/zero >"$work/file100m"
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    client_max_body_size 0;
    location = /download { default_type application/octet-stream; alias $work/file100m; }
    # return discards the request body as it arrives.
    location = /upload { return 200 "OK"; }
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
pids+=($!)

# The transfer routes need no NBI; the address only has to be well formed.
(cd "$work" && GENIEACS_NBI_URL="http://127.0.0.1:$nbi_port" PORT=$svc_port exec "$OLDPWD/$build/acsgate" >/dev/null) &
svc=$!
pids+=($svc)
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$svc_port/api/devices/diag/download?size=1" &&
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/upload" && break
  sleep 0.05
done

# Seconds for one transfer; fails when the byte count is not the whole 100 MiB.
want=$((100 * 1024 * 1024))
download() {
  read -r bytes secs < <(curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$1")
  [ "$bytes" = "$want" ] || { echo "download from $1: $bytes bytes" >&2; exit 1; }
  echo "$secs"
}
upload() {
  read -r bytes secs < <(curl -s -o /dev/null -H 'Expect:' -H 'Content-Type: application/octet-stream' \
    -X POST -T "$work/file100m" -w '%{size_upload} %{time_total}\n' "$1")
  [ "$bytes" = "$want" ] || { echo "upload to $1: $bytes bytes" >&2; exit 1; }
  echo "$secs"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mibps() { awk -v s="$1" 'BEGIN {printf "%.0f", 100 / s}'; }

: >"$work/svc_dl"; : >"$work/ngx_dl"; : >"$work/svc_ul"; : >"$work/ngx_ul"
upload "http://127.0.0.1:$svc_port/api/devices/diag/upload" >/dev/null  # warm-up
for _ in $(seq 1 "$rounds"); do
  download "http://127.0.0.1:$svc_port/api/devices/diag/download?size=100" >>"$work/svc_dl"
  download "http://127.0.0.1:$nginx_port/download" >>"$work/ngx_dl"
  upload "http://127.0.0.1:$svc_port/api/devices/diag/upload" >>"$work/svc_ul"
  upload "http://127.0.0.1:$nginx_port/upload" >>"$work/ngx_ul"
done
for dir in dl ul; do
  s=$(median <"$work/svc_$dir"); n=$(median <"$work/ngx_$dir")
  name=$([ $dir = dl ] && echo "download 100 MiB" || echo "upload 100 MiB  ")
  awk -v name="$name" -v s="$s" -v n="$n" -v r="$rounds" 'BEGIN {
    printf "%s  acsgate %4.0f MiB/s  nginx %4.0f MiB/s  ratio %.2f  (medians of %d)\n", name, 100/s, 100/n, n/s, r }'
done

# Resident memory of the service while 1 GiB arrives as one chunked body.
rss() { awk '/VmRSS/ {print $2}' "/proc/$svc/status"; }
before=$(rss)
head -c $((1024 * 1024 * 1024)) /dev/zero |
  curl -s -o /dev/null -H 'Expect:' -X POST -T - "http://127.0.0.1:$svc_port/api/devices/diag/upload" &
up=$!
peak=$before
while kill -0 "$up" 2>/dev/null; do
  now=$(rss); [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.02
done
wait "$up"
awk -v b="$before" -v p="$peak" -v a="$(rss)" 'BEGIN {
  printf "1 GiB upload: RSS before %.1f MiB, peak during %.1f MiB, after %.1f MiB\n", b/1024, p/1024, a/1024 }'
