#!/bin/sh
# The message tests' figures, each beside its peer in one run, over a 100,000-message
# folder of the generated store:
#   address(), age() and size() over every message (address_job.msf, date_job.msf,
#   size_job.msf) beside parse() over the same folder (list_job.msf): the goal is 1.1
#   times its cost at most;
#   a filter of 20 header, address and date tests per message (filter20_job.msf) beside
#   the same walk with one test (filter1_job.msf): the goal is 1.5 times at most.
# Wall seconds are the median of five runs.   sh bench/message_tests_run.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
runs=5
scratch=messages; . "$here/bench_setup.sh"

# median_of SCRIPT RUNS: prints the median wall seconds; the output goes to $work/out
median_of() { median_runs "$2" "$build/mailsift" "$1" "/r$work/folder"; }

"$build/mailsift_genstore" "$work/folder" 100000 1 > /dev/null
# Written a while ago, as mail in a store is: files changed just now are never kept.
find "$work/folder" -type f -exec touch -d "1 hour ago" {} +
cat "$work/folder"/*/*/* > /dev/null 2>&1 || true

echo "every message of a 100,000-message folder (median wall seconds of $runs)"
parse_s=$(median_of "$here/list_job.msf" $runs)
printf '%-34s %8s\n' "parse(m, \"Subject:\", ...)" "$parse_s"
for job in address date size; do
  s=$(median_of "$here/${job}_job.msf" $runs)
  grep -q " of 100000$" "$work/out" || { echo "$job: unexpected: $(cat "$work/out")" >&2; exit 1; }
  awk -v n="$job" -v a="$s" -v b="$parse_s" \
    'BEGIN { printf "%-34s %8s %6.2fx parse (goal: 1.1x at most)\n", n "_job.msf", a, a / b }'
done
one_s=$(median_of "$here/filter1_job.msf" $runs)
twenty_s=$(median_of "$here/filter20_job.msf" $runs)
printf '%-34s %8s\n' "1 test a message" "$one_s"
awk -v a="$twenty_s" -v b="$one_s" \
  'BEGIN { printf "%-34s %8s %6.2fx (goal: 1.5x at most)\n", "20 tests a message", a, a / b }'
