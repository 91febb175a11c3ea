#!/usr/bin/env bash
# Side-by-side benchmark of pi-digits, once with each transform kernel the
# processor runs (--kernel avx512, avx2, portable), against Arb
# (arb_const_pi + arb_get_str, flint_set_num_threads(T)) and MPFR
# (mpfr_const_pi + mpfr_get_str), at each digit count given (default:
# 10000000 100000000), one program after the other. Checks that all outputs
# agree and prints wall time, CPU time, peak memory and each row's speed
# against Arb's (Arb's wall time over the row's).
#
#   bash bench/digits/compare.sh [COUNT...]
#   THREADS=2 BUILD=build/bench-digits OUT=/tmp/pi-bench bash bench/digits/compare.sh 10000000
#   KERNELS="avx2 portable" MPFR=0 bash bench/digits/compare.sh 100000000   (fewer rows)
set -euo pipefail
cd "$(dirname "$0")/../.."

threads=${THREADS:-2}
build=${BUILD:-build/bench-digits}
out=${OUT:-/tmp/pi-bench}
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(10000000 100000000)
with_mpfr=${MPFR:-1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPI_COMPONENTS="digits;bench" \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target pi-digits mpfr_pi arb_pi >/dev/null
mkdir -p "$out"

# Runs a command, prints "wall_seconds peak_kib cpu_seconds".
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -f "%e %M %U %S" -o "$log" "$@" >/dev/null 2>"$out/last.err" || {
    echo "failed: $*" >&2
    cat "$out/last.err" >&2
    exit 1
  }
  awk '{printf "%s %s %.1f\n", $1, $2, $3 + $4}' "$log"
  rm -f "$log"
}

# The kernels this processor runs (pi-digits refuses the others with exit
# code 2 before any work), fastest first.
kernels=()
for k in ${KERNELS:-avx512 avx2 portable}; do
  if "$build/digits/pi-digits" --kernel "$k" --digits 10 --out "$out/probe.txt" >/dev/null 2>&1; then
    kernels+=("$k")
  fi
done
[ ${#kernels[@]} -gt 0 ] || { echo "no kernel of ${KERNELS:-} runs here" >&2; exit 1; }

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/Mem:/{print $2}') GiB;" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# "x Arb" is Arb's wall time over the row's: above 1, faster than Arb. On a
# machine shared with other work, the CPU seconds tell the work done apart
# from the share of the cores each program got.
printf '%-12s %-36s %8s %8s %9s %7s\n' digits program "wall s" "cpu s" "peak MiB" "x Arb"
for n in "${counts[@]}"; do
  names=() walls=() cpus=() peaks=()
  for k in "${kernels[@]}"; do
    read -r t m c < <(measure "$build/digits/pi-digits" --digits "$n" --threads "$threads" --kernel "$k" \
      --out "$out/pi-digits-$k.txt")
    names+=("pi-digits --kernel $k ($threads thr.)") walls+=("$t") cpus+=("$c") peaks+=("$m")
  done
  read -r t m c < <(measure "$build/bench/digits/arb_pi" "$n" "$threads" "$out/arb.txt")
  names+=("Arb ($threads threads)") walls+=("$t") cpus+=("$c") peaks+=("$m")
  t_arb=$t
  if [ "$with_mpfr" != 0 ]; then
    read -r t m c < <(measure "$build/bench/digits/mpfr_pi" "$n" "$out/mpfr.txt")
    names+=("MPFR (1 thread)") walls+=("$t") cpus+=("$c") peaks+=("$m")
  fi
  agree=yes
  for k in "${kernels[@]}"; do cmp -s "$out/pi-digits-$k.txt" "$out/arb.txt" || agree=NO; done
  if [ "$with_mpfr" != 0 ]; then cmp -s "$out/arb.txt" "$out/mpfr.txt" || agree=NO; fi
  for i in "${!names[@]}"; do
    printf '%-12s %-36s %8.1f %8.1f %9d %7s\n' "$n" "${names[$i]}" "${walls[$i]}" "${cpus[$i]}" \
      "$((peaks[i] / 1024))" "$(awk "BEGIN{printf \"%.2f\", $t_arb/${walls[$i]}}")"
  done
  echo "             outputs agree: $agree"
  [ "$agree" = yes ] || exit 1
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
