#!/bin/sh
# The sort job over a generated store of 10,000 messages in one folder, one in ten moved
# by its Subject: line: mailsift (sort_job.msf), the same job as a dry run (which must cost
# at most 1.2 times the real run), and the same job in Python (sort_job.py). Each run gets
# a fresh copy of the store; best of RUNS wall times and the peak resident set size; last,
# the sync calls of one real run (with strace, when it is there).
#   sh bench/sort_run.sh BUILD_DIR [MESSAGES]
set -eu
build=${1:-build}
count=${2:-10000}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-sort.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/mailsift_genstore" "$work/golden" "$count" 1
expected="moved $((count / 10))"

# timed NAME COMMAND...: the command runs in $work/run, a fresh copy of the store.
timed() {
  name=$1; shift
  best=""; peak=0
  for _ in $(seq "$runs"); do
    rm -rf "$work/run"; cp -R "$work/golden" "$work/run"
    /usr/bin/time -f "%e %M" -o "$work/stats" "$@" > "$work/out" 2>&1 </dev/null
    if [ "$(cat "$work/out")" != "$expected" ]; then
      echo "$name: unexpected output: $(head -c 200 "$work/out")" >&2; return 1
    fi
    read -r secs kb < "$work/stats"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%-22s %10s %12s\n' "$name" "$best" "$peak"
}

echo "sort $count messages, one in ten moved (best of $runs wall times, peak RSS)"
printf '%-22s %10s %12s\n' "program" "seconds" "peak kB"
timed "mailsift" "$build/mailsift" "$here/sort_job.msf" "/r$work/run"
real=$best
# The same job as a dry run, its action lines (standard error) left out of the output.
timed "mailsift --dry-run" sh -c 'exec "$@" 2>/dev/null' sh "$build/mailsift" "$here/sort_job.msf" \
  "/r$work/run" --dry-run
awk -v d="$best" -v r="$real" 'BEGIN { if (r > 0) printf "%-22s %10.2f\n", "dry run / mailsift", d / r }'
if command -v python3 >/dev/null 2>&1; then
  timed "python3" python3 "$here/sort_job.py" "$work/run"
else
  echo "python3 not available: no comparison"
fi
if command -v strace >/dev/null 2>&1; then
  rm -rf "$work/run"; cp -R "$work/golden" "$work/run"; sync
  strace -f --seccomp-bpf -c -o "$work/strace" -e trace=fsync,fdatasync,syncfs,sync_file_range \
    "$build/mailsift" "$here/sort_job.msf" "/r$work/run" > /dev/null 2>&1 < /dev/null
  awk '$NF ~ /^(fsync|fdatasync|syncfs|sync_file_range)$/ { n += $4; d = d sep $4 " " $NF; sep = ", " }
       END { printf "%-22s %10d syncs  %s\n", "mailsift", n, d }' "$work/strace"
fi
