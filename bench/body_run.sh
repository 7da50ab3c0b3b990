#!/bin/sh
# The body search's figures, each beside its peer in one run: body() over every message
# of a 100,000-message folder of realistic mail (body_job.msf) beside a Python peer that
# uses the email package for the same decoding (body_peer.py; goal: body() at most 0.5
# times its time), and beside grep -c -i over the raw files (reported, no goal). The
# three counts are printed too: grep's is larger, as it reads attachments and misses the
# word in encoded text. Wall seconds are medians.   sh bench/body_run.sh BUILD_DIR [RUNS]
set -eu
build=${1:-build}
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
scratch=body; . "$here/bench_setup.sh"
command -v python3 >/dev/null || { echo "python3 is needed for the peer" >&2; exit 2; }

"$build/mailsift_genstore" "$work/store" 100000 1 --realistic > /dev/null
inbox=$(dirname "$(find "$work/store" -name 00000001.MSG)")
cat "$inbox"/* > /dev/null
body_s=$(median_runs "$runs" "$build/mailsift" "$here/body_job.msf" "/r$work/store")
body_out=$(cat "$work/out")
peer_s=$(median_runs "$runs" python3 "$here/body_peer.py" "$inbox")
peer_out=$(cat "$work/out")
[ "$body_out" = "$peer_out" ] || { echo "body() and the peer disagree: $body_out / $peer_out" >&2; exit 1; }
grep_s=$(median_runs "$runs" grep -r -c -i refund "$inbox")
grep_files=$(awk -F: '$NF > 0' "$work/out" | wc -l)
echo "every message of a 100,000-message folder of realistic mail (median wall seconds of $runs)"
printf '%-34s %8s  %s\n' "body(m, \"refund\")" "$body_s" "$body_out" \
  "python email package (peer)" "$peer_s" "$peer_out" "grep -r -c -i refund (raw files)" "$grep_s" "$grep_files files"
awk -v a="$body_s" -v b="$peer_s" 'BEGIN { printf "%-34s %7.3fx (goal: 0.5x at most)\n", "body() / peer", a / b }'
awk -v a="$body_s" -v b="$grep_s" 'BEGIN { printf "%-34s %7.2fx\n", "body() / grep", a / b }'
