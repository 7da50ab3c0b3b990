#!/bin/sh
# Runs every fuzz target of a fuzz build for the given number of seconds each.
#   sh fuzz/run.sh BUILD_DIR SECONDS [WORKERS]
# New inputs collect in BUILD_DIR/fuzz-<target>/corpus (the seeds in fuzz/corpus/<target>
# are only read); crashes land in BUILD_DIR/fuzz-<target>/artifacts. A crash worth keeping
# goes, cut down, into fuzz/crashes/<target>/, which the test suite replays.
set -u
build=${1:-build-fuzz}
seconds=${2:-60}
workers=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
# Memory faults must reach the sanitizer, not the run's own fault handler.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allow_user_segv_handler=0:detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
found=0
for bin in "$build"/*_fuzz; do
  [ -x "$bin" ] || continue
  found=1
  name=$(basename "$bin" _fuzz)
  work="$build/fuzz-$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/"
  [ -f "$here/$name.dict" ] && set -- "$@" -dict="$here/$name.dict"
  [ "$workers" -gt 1 ] && set -- "$@" -fork="$workers" -ignore_crashes=1
  seeds="$here/corpus/$name"
  [ -d "$seeds" ] || seeds=
  echo "== $name: $seconds s"
  "$bin" "$@" "$work/corpus" $seeds </dev/null || status=1
  ls "$work/artifacts" 2>/dev/null | sed "s|^|   finding: $work/artifacts/|"
done
[ "$found" = 1 ] || { echo "no fuzz targets in $build" >&2; exit 1; }
exit $status
