#!/usr/bin/env bash
# Builds the fuzzers with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for SECONDS, one
# after the other, on its seed corpus (corpus/NAME, from the tests: see
# make_seeds.py). What a fuzzer adds to its corpus stays in
# build/fuzz/corpus/NAME for the next run; an input that crashes or finds a
# mismatch is written to build/fuzz/artifacts/, and the script ends with
# exit code 1. A summary line a fuzzer: runs, executions per second, corpus
# size, coverage, and what was found.
#
#   bash bench/fuzz/run.sh 600                      # each fuzzer 10 minutes
#   bash bench/fuzz/run.sh 60 index_queries         # one fuzzer
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: bash bench/fuzz/run.sh SECONDS [FUZZER...]   (fuzzers: http_request answer_parsing index_queries)" >&2
  exit 2
fi
seconds=$1
shift
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(http_request answer_parsing index_queries)

bash scripts/deps.sh scripts/packages.txt text/packages.txt web/packages.txt progress/packages.txt \
  digits/packages.txt service/packages.txt bench/fuzz/packages.txt

dir=build/fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPI_FUZZ=ON -DBUILD_TESTING=OFF \
  -DPI_COMPONENTS="text;web;progress;digits;service;bench" > "$dir.configure.log" 2>&1 ||
  { cat "$dir.configure.log" >&2; exit 1; }
targets=()
for f in "${fuzzers[@]}"; do targets+=("fuzz_$f"); done
cmake --build "$dir" -j 2 --target "${targets[@]}"

# Longest inputs: a request with its largest body and headers; a page.
declare -A max_len=([http_request]=32768 [answer_parsing]=16384 [index_queries]=4096)
declare -A dict=([http_request]=bench/fuzz/http_request.dict)
mkdir -p "$dir/artifacts" "$dir/logs"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_base=$(mktemp -d /dev/shm/pi-fuzz-XXXXXX); else tmp_base=$(mktemp -d "$PWD/$dir/tmp-XXXXXX"); fi
trap 'rm -rf "$tmp_base"' EXIT
summary=()
failed=0
for f in "${fuzzers[@]}"; do
  work="$dir/corpus/$f"
  mkdir -p "$work"
  # The fuzzers' own files (digits, indexes; one that crashed leaves them
  # behind) go to memory where there is a tmpfs: the index is written and
  # flushed for every digits file that the index fuzzer makes.
  export TMPDIR="$tmp_base/$f"
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
  log="$dir/logs/$f.log"
  echo "== $f: $seconds s (log $log)"
  args=(-max_total_time="$seconds" -max_len="${max_len[$f]}" -timeout=10 -rss_limit_mb=4096
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$f-")
  [ -n "${dict[$f]:-}" ] && args+=(-dict="${dict[$f]}")
  status=0
  "$dir/bench/fuzz/fuzz_$f" "${args[@]}" "$work" "bench/fuzz/corpus/$f" > "$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<< "$last")
  if [ "$status" -eq 0 ]; then
    found="nothing"
  else
    failed=1
    found="exit $status: $(grep -m1 -E 'MISMATCH|ERROR: AddressSanitizer|runtime error|ERROR: libFuzzer' "$log" || echo see log)"
    found+="; input: $(ls -t "$dir/artifacts/$f-"* 2>/dev/null | head -1)"
  fi
  summary+=("$f: ${runs:-?} runs, ${speed:-?} exec/s, corpus ${corp:-?}, coverage ${cov:-?} edges; found: $found")
done
echo
printf '%s\n' "${summary[@]}"
exit $failed
