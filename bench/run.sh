#!/bin/sh
# The interpreter's jobs beside Lua 5.4, Python 3 and Regina REXX (interpreter_run.sh);
# then the store jobs, and the Google Benchmark programs of the build, when there are any.
#   sh bench/run.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/interpreter_run.sh" "$build"
echo

# ---- store jobs: sorting and listing generated stores (sort_run.sh, list_run.sh) ----
if [ -x "$build/mailsift_genstore" ]; then
  echo
  sh "$here/sort_run.sh" "$build"
  echo
  sh "$here/list_run.sh" "$build"
  echo
  sh "$here/header_run.sh" "$build"
  echo
  sh "$here/body_run.sh" "$build" 1
  echo
  sh "$here/message_tests_run.sh" "$build"
  echo
  sh "$here/check_store_run.sh" "$build"
  echo
  sh "$here/sort_peer_run.sh" "$build"
  echo
  # Per move and per scanned message beside the floors, and the system calls of each;
  # bench/store_speed_run.sh takes larger sizes, up to 1000000 messages.
  sh "$here/store_speed_run.sh" "$build" 10000
  sh "$here/store_syscalls_run.sh" "$build" 10000
  if [ -x "$build/store_power_cut_test" ]; then
    echo
    sh "$here/power_cut_run.sh" "$build"
  fi
else
  echo "no $build/mailsift_genstore: store jobs skipped"
fi
echo

if [ -x "$build/mailsift_bench" ]; then
  "$build/mailsift_bench" --benchmark_min_time=0.5
fi
