#!/bin/sh
# A dry run against the real run of the same sort job (sort_job.msf) on the same generated
# store of 10,000 messages, one in ten moved. Each run of either gets a fresh copy of the
# store, so both pay the same copy; best of RUNS wall times, peak resident set size, and
# the dry run's time as a multiple of the real run's.
#   sh bench/dry_run.sh BUILD_DIR [MESSAGES]
set -eu
build=${1:-build}
count=${2:-10000}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-dry.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/mailsift_genstore" "$work/golden" "$count" 1 >/dev/null
expected="moved $((count / 10))"

# timed NAME ARGS...: mailsift sort_job.msf ARGS on a fresh copy; sets $best.
timed() {
  name=$1; shift
  best=""; peak=0
  for _ in $(seq "$runs"); do
    rm -rf "$work/run"; cp -R "$work/golden" "$work/run"
    /usr/bin/time -f "%e %M" -o "$work/stats" "$build/mailsift" "$here/sort_job.msf" "/r$work/run" "$@" \
      > "$work/out" 2> "$work/err" </dev/null
    if [ "$(cat "$work/out")" != "$expected" ]; then
      echo "$name: unexpected output: $(head -c 200 "$work/out")" >&2; return 1
    fi
    read -r secs kb < "$work/stats"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%-22s %10s %12s\n' "$name" "$best" "$peak"
}

[ -x /usr/bin/time ] || { (apt-get update >/dev/null && apt-get install -y time >/dev/null) || true; }
echo "sort $count messages: dry run against the real run (best of $runs wall times, peak RSS)"
printf '%-22s %10s %12s\n' "run" "seconds" "peak kB"
timed "mailsift" ; real=$best
timed "mailsift --dry-run" --dry-run; dry=$best
awk -v d="$dry" -v r="$real" 'BEGIN { if (r > 0) printf "dry run / real run     %10.2f\n", d / r }'
