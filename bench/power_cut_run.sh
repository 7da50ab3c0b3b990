#!/bin/sh
# The whole power-cut walk: every cut point of the run (moves, an index written anew
# mid-run, the run's end) and of the recovery after a kill at each of the run's operations,
# every state the file-system model allows there, for the ext4 ordered model and the model
# that does not order data before a rename; each state recovered and checked. Prints the
# cut points walked, states checked and violations per model. The suite walks a sample.
#   sh bench/power_cut_run.sh BUILD_DIR
set -eu
build=${1:-build}
# The states' syncs cost nothing on a memory file system.
[ -d /dev/shm ] && [ -w /dev/shm ] && TMPDIR=/dev/shm && export TMPDIR
MAILSIFT_POWER_CUT_WALK=full "$build/store_power_cut_test" > "${TMPDIR:-/tmp}/power_cut.out" 2>&1 || status=$?
grep -E '^power cuts' "${TMPDIR:-/tmp}/power_cut.out"
grep -E 'Failure|cut after' "${TMPDIR:-/tmp}/power_cut.out" | head -20 || true
rm -f "${TMPDIR:-/tmp}/power_cut.out"
exit "${status:-0}"
