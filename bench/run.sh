#!/bin/sh
# Times the counting loop (bench/loop.msf) against the same loop in Regina REXX, best of
# five wall times each, with the peak resident set size; then runs the Google Benchmark
# programs of the build, when there are any.
#   sh bench/run.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
runs=5
if ! command -v rexx >/dev/null 2>&1; then
  echo "installing regina-rexx for the comparison"
  (apt-get update >/dev/null && apt-get install -y regina-rexx >/dev/null) || true
fi
[ -x /usr/bin/time ] || { (apt-get update >/dev/null && apt-get install -y time >/dev/null) || true; }

# best_of NAME EXPECTED COMMAND...: prints "NAME best-seconds peak-kB"
best_of() {
  name=$1; expected=$2; shift 2
  best=""; peak=0
  out=$(mktemp); stats=$(mktemp)
  for _ in $(seq $runs); do
    /usr/bin/time -f "%e %M" -o "$stats" "$@" > "$out" 2>&1 </dev/null
    if [ "$(cat "$out")" != "$expected" ]; then
      echo "$name: unexpected output: $(head -c 200 "$out")" >&2
      rm -f "$out" "$stats"; return 1
    fi
    read -r secs kb < "$stats"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  rm -f "$out" "$stats"
  printf '%-22s %10s %12s\n' "$name" "$best" "$peak"
}

echo "count to 1,000,000 in a while loop (best of $runs wall times, peak RSS)"
printf '%-22s %10s %12s\n' "program" "seconds" "peak kB"
best_of "mailsift" 1000000 "$build/mailsift" "$here/loop.msf"
if command -v rexx >/dev/null 2>&1; then
  best_of "rexx (Regina)" 1000000 rexx "$here/loop.rexx"
else
  echo "rexx not available: no comparison"
fi

# ---- store jobs: sorting and listing generated stores (sort_run.sh, list_run.sh) ----
if [ -x "$build/mailsift_genstore" ]; then
  echo
  sh "$here/sort_run.sh" "$build"
  echo
  sh "$here/list_run.sh" "$build"
  echo
  sh "$here/header_run.sh" "$build"
else
  echo "no $build/mailsift_genstore: store jobs skipped"
fi
echo

if [ -x "$build/mailsift_bench" ]; then
  "$build/mailsift_bench" --benchmark_min_time=0.5
fi
