#!/usr/bin/env bash
# pi-digits without a memory bound and within each bound given, one run
# after the other at one digit count: wall time, user and system CPU time
# (and the system's share), peak resident memory against the bound, the
# wall ratio to the unbounded run, and the SHA-256 of each file (they must
# all be the same).
#
#   bash bench/digits/memory.sh COUNT [BOUND...]
#   bash bench/digits/memory.sh 100000000 450M
#   bash bench/digits/memory.sh 1000000000 4.5G
#   BUILD=build/release OUT=/tmp/pi-memory bash bench/digits/memory.sh 100000000 450M
set -euo pipefail
cd "$(dirname "$0")/../.."

[ $# -ge 1 ] || { echo "usage: bash bench/digits/memory.sh COUNT [BOUND...]" >&2; exit 2; }
count=$1
shift
build=${BUILD:-build/bench-digits}
out=${OUT:-/tmp/pi-memory}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPI_COMPONENTS="digits" \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target pi-digits >/dev/null
mkdir -p "$out"

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/Mem:/{print $2}') GiB;" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %8s %8s %8s %6s %10s %10s %7s  %s\n' bound "wall s" "user s" "sys s" "sys %" "peak MiB" "bound MiB" ratio sha256
base_wall=""
for bound in none "$@"; do
  args=(--digits "$count" --out "$out/pi.txt")
  [ "$bound" = none ] || args+=(--memory "$bound")
  log=$(mktemp)
  /usr/bin/time -f "%e %U %S %M" -o "$log" "$build/digits/pi-digits" "${args[@]}" >"$out/last.out" 2>"$out/last.err" || {
    echo "failed: pi-digits ${args[*]}" >&2
    cat "$out/last.err" >&2
    exit 1
  }
  read -r wall user sys peak_kib <"$log"
  rm -f "$log"
  [ -n "$base_wall" ] || base_wall=$wall
  limit=$(sed -n 's/^pi-digits: memory bound \([0-9.]*\) \(GiB\|MiB\).*/\1 \2/p' "$out/last.err" |
    awk '{printf "%d", $2 == "GiB" ? $1 * 1024 : $1}')
  sum=$(sha256sum "$out/pi.txt" | cut -c1-64)
  printf '%-10s %8.1f %8.1f %8.1f %6.1f %10d %10s %7.2f  %s\n' "$bound" "$wall" "$user" "$sys" \
    "$(awk "BEGIN{print 100 * $sys / ($user + $sys)}")" "$((peak_kib / 1024))" "$limit" \
    "$(awk "BEGIN{print $wall / $base_wall}")" "$sum"
  sed -n 's/^pi-digits: memory bound [^:]*: /           plan: /p' "$out/last.err"
  sed -n 's/^phases: /           phases: /p' "$out/last.out"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
