#!/bin/sh
# body()'s text against Python's email package over every message of the public sets
# (Python's email test data, the enmime and jwz sample mail from Debian's packages) and
# over 6,000 generated realistic messages; make test runs a sample of the same.
#   bench/body_oracle_run.sh [BUILD]     (default build/)
# Prints every difference, the known ones with their class (tests/oracle/body_known.txt).
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
sh "$here/tools/install_deps.sh" test
[ -x "$build/store_body_oracle_test" ] || { echo "build $build first (make build)" >&2; exit 2; }
MAILSIFT_BODY_ORACLE_ALL=1 "$build/store_body_oracle_test" --gtest_brief=1
