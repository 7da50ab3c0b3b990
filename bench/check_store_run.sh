#!/bin/sh
# "--check-store" over a store of 100,000 messages (goal: under 2 s), side by side with the
# floor of the same walk done by standard tools: every entry of the store listed (find)
# and every index read whole (cat). Best of RUNS wall times and the peak resident set size.
#   sh bench/check_store_run.sh BUILD_DIR [STORE_DIR]
# Without STORE_DIR a store is generated (mailsift_genstore, 100,000 messages over four
# folders); a given STORE_DIR is only read.
set -eu
build=${1:-build}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -ge 2 ]; then
  store=$2
else
  store=$work/store
  "$build/mailsift_genstore" "$store" 100000 1 --folders 4
fi
# Warm the page cache for the directories and indexes, so both commands are timed alike.
find "$store" > /dev/null
find "$store" -iname folder.bag -exec cat {} + > /dev/null

# timed NAME COMMAND...: prints "NAME best-seconds peak-kB"; the command must succeed.
timed() {
  name=$1; shift
  best=""; peak=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/stats" "$@" > "$work/out" 2>&1 </dev/null ||
      { echo "$name failed: $(tail -n 3 "$work/out")" >&2; return 1; }
    read -r secs kb < "$work/stats"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%-22s %10s %12s\n' "$name" "$best" "$peak"
}

echo "check a store:"
"$build/mailsift" --check-store "/r$store" | tail -n 1
echo "(best of $runs wall times, peak RSS; goal: under 2 s)"
printf '%-22s %10s %12s\n' "program" "seconds" "peak kB"
timed "mailsift --check-store" "$build/mailsift" --check-store "/r$store"
timed "find + cat (floor)" sh -c 'find "$1" > /dev/null && find "$1" -iname folder.bag -exec cat {} + > /dev/null' _ "$store"
