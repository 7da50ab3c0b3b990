#!/bin/sh
# The extension commands' figures, each beside its peer in one run:
#   header() over every message of a 100,000-message folder (header_job.msf) beside
#   parse() over the same folder (list_job.msf): the goal is 1.2 times its cost at most;
#   the per-folder report over a 40,000-message store (report_job.msf, goal under 1 s)
#   beside the same report written without the extension commands (report_old.msf).
# Wall seconds are the median of five runs.   sh bench/header_run.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
runs=5
scratch=header; . "$here/bench_setup.sh"

# median_of SCRIPT ROOT RUNS: prints the median wall seconds; the output goes to $work/out
median_of() { median_runs "$3" "$build/mailsift" "$1" "/r$2"; }

"$build/mailsift_genstore" "$work/folder" 100000 1 > /dev/null
cat "$work/folder"/*/*/* > /dev/null 2>&1 || true
parse_s=$(median_of "$here/list_job.msf" "$work/folder" $runs)
parse_out=$(cat "$work/out")
header_s=$(median_of "$here/header_job.msf" "$work/folder" $runs)
[ "$(cat "$work/out")" = "$parse_out" ] || { echo "header and parse disagree: $(cat "$work/out") / $parse_out" >&2; exit 1; }
echo "every message of a 100,000-message folder (median wall seconds of $runs)"
printf '%-28s %8s\n' "parse(m, \"Subject:\", ...)" "$parse_s" "header(m, \"Subject\", ...)" "$header_s"
awk -v a="$header_s" -v b="$parse_s" 'BEGIN { printf "%-28s %7.2fx (goal: 1.2x at most)\n", "ratio", a / b }'
rm -rf "$work/folder"

"$build/mailsift_genstore" "$work/store" 40000 1 --folders 6 > /dev/null
echo
echo "per-folder report over a 40,000-message store (median wall seconds)"
report_s=$(median_of "$here/report_job.msf" "$work/store" $runs)
grep -q "^40000 in all" "$work/out" || { echo "report: unexpected: $(tail -1 "$work/out")" >&2; exit 1; }
old_s=$(median_of "$here/report_old.msf" "$work/store" 1)
printf '%-28s %8s (goal: under 1 s)\n' "folders/records/unread" "$report_s"
printf '%-28s %8s (one run)\n' "ls and parse of the index" "$old_s"
