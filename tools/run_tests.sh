#!/bin/sh
# Runs one build tree's tests with ctest and prints one line for them,
# "NAME: N passed, N failed, N skipped (S s)", and after it, for each test that failed,
# its whole output; the full ctest log stays in BUILD_DIR/Testing/make-test.log.
#   run_tests.sh NAME BUILD_DIR JOBS
# The exit status is ctest's.
set -u
name=${1:?usage: run_tests.sh NAME BUILD_DIR JOBS}
dir=${2:?usage: run_tests.sh NAME BUILD_DIR JOBS}
jobs=${3:-1}
mkdir -p "$dir/Testing"
log=$dir/Testing/make-test.log
start=$(date +%s.%N)
(cd "$dir" && ctest --output-on-failure --timeout 900 -j "$jobs") >"$log" 2>&1
status=$?
end=$(date +%s.%N)
# A status line: " 12/490 Test  #33: Name ....   Passed    0.05 sec"; what a failed test
# printed follows its status line up to the next one.
awk -v name="$name" -v status="$status" -v secs="$(echo "$end - $start" | bc)" '
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    showing = 0
    if ($0 ~ /\*\*\*Skipped/) { skipped++ }
    else if ($0 ~ / Passed +[0-9.]+ sec$/) { passed++ }
    else { failed++; showing = 1; failures = failures $0 "\n"; next }
  }
  /^[0-9]+% tests passed, / || /^Total Test time/ || /^The following tests/ { showing = 0 }
  showing { failures = failures $0 "\n" }
  /^No tests were found/ { none = 1 }
  END {
    if (passed + failed + skipped == 0 && status == 0) none = 1
    if (status != 0 && failed == 0) failed = "?"
    printf "%s: %d passed, %s failed, %d skipped (%.1f s)\n", name, passed, failed == "" ? 0 : failed, skipped, secs
    if (none) print name ": no test ran"
    printf "%s", failures
  }
' "$log"
if [ "$status" != 0 ]; then
  sed -n '/^The following tests FAILED:/,$p' "$log"
  echo "$name: the whole log is $log"
fi
exit "$status"
