#!/usr/bin/env bash
# The slow-client load test: pi-service on a free loopback port, thousands of
# clients sending their headers a byte every few seconds, and a normal
# client whose lookups must keep being answered (p99 under 50 ms); when the
# slow clients go, the service's descriptors and memory must come back, in
# two waves (slow_clients.py says PASS or FAIL, and so does the exit code).
#
#   bench/service/slow_clients.sh PI_SERVICE DIGITS_FILE [SLOW_CLIENTS] [SECONDS] [THREADS]
#
# Defaults: 3000 slow clients, 40 s a wave (past the service's 30 s idle
# time-out, so that it closes them and they come again), 2 service threads.
set -euo pipefail
service=$(realpath "$1")
digits=$(realpath "$2")
slow=${3:-3000}
secs=${4:-40}
threads=${5:-2}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/pi-slow-clients.XXXXXX)
svc_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/start_service.sh"
start_service
python3 "$here/slow_clients.py" --port "$svc_port" --pid "$svc_pid" --slow "$slow" --seconds "$secs"
