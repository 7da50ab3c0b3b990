#!/bin/sh
# address() and msgdate() against Python's email package over the whole sets: 20,000
# generated messages of several seeds and every real message of the public test sets
# the machine has (Python's email test data, the SpamAssassin ham set, enmime's test
# mail). Prints the table of disagreements by class; exits 1 on one that fits no known
# class or is mailsift's fault.   sh bench/oracle_run.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
oracle="$here/../tests/oracle/address_date_oracle.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-oracle.XXXXXX")
trap 'rm -rf "$work"' EXIT
real=""
for set in /usr/lib/python3*/test/test_email/data \
           /usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham \
           /usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/*; do
  [ -d "$set" ] && real="$real $set"
done
status=0
for seed in 1 2 3 4; do
  dir="$work/seed$seed"
  if [ "$seed" = 1 ] && [ -n "$real" ]; then
    # shellcheck disable=SC2086
    python3 "$oracle" write "$dir" --count 5000 --seed "$seed" --real $real
  else
    python3 "$oracle" write "$dir" --count 5000 --seed "$seed"
  fi
  (cd "$dir" && "$build/mailsift" oracle.msf > got.txt)
  echo "seed $seed$([ "$seed" = 1 ] && [ -n "$real" ] && echo " and the real sets"):"
  python3 "$oracle" check "$dir" "$dir/got.txt" --table || status=1
  echo
done
exit $status
