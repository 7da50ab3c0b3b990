#!/bin/sh
# Builds a configured build tree and runs its tests, as `make test` does for each of its
# two trees: the programs of the tests labelled "long" (and the programs they run) are
# built first, and those tests run while the rest of the tree builds; then the other
# tests run. Prints one line, "NAME: N passed, N failed, N skipped (S s)", then each
# failed test's whole output. The build's output is kept in BUILD_DIR/make-test-build.log
# (shown whole when the build fails), the tests' in BUILD_DIR/Testing/make-test*.log.
#   run_tests.sh NAME BUILD_DIR JOBS
# Exits 0 when the build and every test passed.
set -u
name=${1:?usage: run_tests.sh NAME BUILD_DIR JOBS}
dir=${2:?usage: run_tests.sh NAME BUILD_DIR JOBS}
jobs=${3:-1}
mkdir -p "$dir/Testing"
buildlog=$dir/make-test-build.log
early=$dir/Testing/make-test-long.log
rest=$dir/Testing/make-test.log
rm -f "$early" "$rest"
start=$(date +%s.%N)

tests() {  # ctest's options; the output goes to the log named first
  log=$1
  shift
  (cd "$dir" && ctest --output-on-failure --timeout 900 -j "$jobs" "$@") >"$log" 2>&1
}
built() {
  echo "$name: the build in $dir failed:"
  cat "$buildlog"
}

cmake --build "$dir" -j "$jobs" --target mailsift_long_tests >>"$buildlog" 2>&1 || { built; exit 1; }
tests "$early" -L '^long$' &
longpid=$!
if ! cmake --build "$dir" -j "$jobs" >>"$buildlog" 2>&1; then
  wait $longpid
  built
  exit 1
fi
tests "$rest" -LE '^long$'
status=$?
wait $longpid || status=1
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
  END {
    if (status != 0 && failed == 0) failed = "?"
    printf "%s: %d passed, %s failed, %d skipped (%.1f s)\n", name, passed, failed == "" ? 0 : failed, skipped, secs
    if (passed + skipped == 0) print name ": no test ran"
    printf "%s", failures
  }
' "$early" "$rest"
if [ "$status" != 0 ]; then
  cat "$early" "$rest" | sed -n '/^The following tests FAILED:/,/^[^\t]/p'
  echo "$name: the whole logs are $early and $rest"
fi
exit "$status"
