#!/bin/sh
# The listing job (list_job.msf: "ls"(pattern, n) for n = 1..N and "parse" of each
# message) over 10,000 and over 100,000 messages in one folder; the goal is at most 12
# times the cost for ten times the messages.   sh bench/list_run.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
limit=${LIST_LIMIT:-600}  # seconds; a run past this is cut and reported as such
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-list.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "list and parse every message (wall time, peak RSS; runs over ${limit} s are cut)"
printf '%-22s %10s %12s\n' "messages" "seconds" "peak kB"
first=""
for count in 10000 100000; do
  "$build/mailsift_genstore" "$work/s$count" "$count" 1
  # Warm the page cache so both sizes are timed alike.
  cat "$work/s$count"/*/*/* > /dev/null 2>&1 || true
  if timeout "$limit" /usr/bin/time -f "%e %M" -o "$work/stats" \
      "$build/mailsift" "$here/list_job.msf" "/r$work/s$count" > "$work/out" 2>&1 </dev/null; then
    read -r secs kb < "$work/stats"
    [ "$(cat "$work/out")" = "$((count / 10)) of $count" ] || { echo "unexpected: $(cat "$work/out")" >&2; exit 1; }
    printf '%-22s %10s %12s\n' "$count" "$secs" "$kb"
    if [ -z "$first" ]; then first=$secs; else
      awk -v a="$secs" -v b="$first" 'BEGIN { printf "%-22s %10.1fx (goal: 12x at most)\n", "ratio", a / b }'
    fi
  else
    printf '%-22s %10s\n' "$count" ">$limit"
  fi
  rm -rf "$work/s$count"
done
