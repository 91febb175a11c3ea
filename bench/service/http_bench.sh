#!/usr/bin/env bash
# HTTP throughput and latency of pi-service against nginx serving the same
# answer page as a static file, in one run, both on loopback, measured with
# wrk; prints both and the ratio.
#
#   bench/service/http_bench.sh PI_SERVICE DIGITS_FILE [CONNECTIONS] [SECONDS] [THREADS] [ROUNDS]
#
# CONNECTIONS may list several counts ("10,100,1000", default 100); for each
# the two servers take turns, ROUNDS times each (default 1), so that both
# meet the same state of the machine. Both servers get the same number of
# threads / worker processes (THREADS, default: the number of cores); wrk
# runs with 2 threads on the same machine. Besides requests per second and
# latency, each line gives the server's CPU time (user + system) per answer,
# which other work on the machine disturbs less.
set -euo pipefail
service=$(realpath "$1")
digits=$(realpath "$2")
conn_list=${3:-100}
secs=${4:-10}
threads=${5:-$(nproc)}
rounds=${6:-1}
# A thousand connections need as many descriptors in wrk and the servers.
ulimit -n "$(ulimit -Hn)"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install -y wrk" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing: apt-get install -y nginx-light" >&2; exit 1; }

work=$(mktemp -d /tmp/pi-http-bench.XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
svc_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# pi-service on a free port.
source "$(dirname "$0")/start_service.sh"
start_service
target="getNextIndex.do?number=926"

# The same page as a static file for nginx.
mkdir -p "$work/www"
curl -s "$svc_url$target" >"$work/www/page.html"
chmod -R a+rX "$work/www"
ngx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes $threads;
worker_rlimit_nofile 16384;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$ngx_port;
    root $work/www;
    location / { default_type "text/html; charset=utf-8"; try_files /page.html =404; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
ngx_url="http://127.0.0.1:$ngx_port/"
curl -sf "$ngx_url" >/dev/null

# CPU time (user + system, in clock ticks) of a server's processes so far:
# pi-service, or nginx's master and workers.
cpu_ticks() {  # name
  local pids
  if [ "$1" = pi-service ]; then pids=$svc_pid; else pids="$(cat "$work/nginx.pid") $(pgrep -P "$(cat "$work/nginx.pid")" | tr '\n' ' ')"; fi
  for p in $pids; do awk '{print $14 + $15}' "/proc/$p/stat"; done | awk '{s += $1} END {print s}'
}
ticks_per_second=$(getconf CLK_TCK)

run() {  # name url connections variable
  local before after
  before=$(cpu_ticks "$1")
  wrk -t2 -c"$3" -d"${secs}s" --latency "$2" >"$work/$1.txt" 2>&1
  after=$(cpu_ticks "$1")
  local rps lat50 lat99 errors non2xx cpu
  rps=$(awk '/^Requests\/sec/ {print $2}' "$work/$1.txt")
  lat50=$(awk '$1=="50%" {print $2}' "$work/$1.txt")
  lat99=$(awk '$1=="99%" {print $2}' "$work/$1.txt")
  errors=$(awk '/Socket errors/ {gsub(",",""); print $4+$6+$8+$10}' "$work/$1.txt")
  non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/$1.txt")
  # The server's CPU time per answer, in microseconds: what a request costs
  # it, whatever share of the cores it got.
  cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v r="$rps" -v s="$secs" \
    'BEGIN { printf "%.1f", t / hz * 1e6 / (r * s) }')
  printf '%-12s %6s %12s %10s %10s %8s %10s\n' "$1" "$3" "$rps" "$lat50" "$lat99" \
    "$(( ${errors:-0} + ${non2xx:-0} ))" "$cpu"
  printf -v "$4" "%s" "$rps"
}

echo "wrk -t2 -d${secs}s, $threads server threads, page: /$target ($(wc -c <"$work/www/page.html") bytes)"
printf '%-12s %6s %12s %10s %10s %8s %10s\n' server conns "requests/s" "p50" "p99" errors "CPU us/req"
for conns in ${conn_list//,/ }; do
  for _ in $(seq 1 "$rounds"); do
    run pi-service "$svc_url$target" "$conns" rps_service
    run nginx "$ngx_url" "$conns" rps_nginx
    awk -v a="$rps_service" -v b="$rps_nginx" -v c="$conns" \
      'BEGIN { printf "ratio pi-service / nginx at %d connections: %.2f\n", c, a / b }'
  done
done
