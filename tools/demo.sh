#!/bin/sh
# Runs the example filter on a fresh copy of the example store.
set -e
bin=$1
if [ ! -d examples/store ]; then
  "$bin" --version
  exit 0
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-demo.XXXXXX")
cp -R examples/store "$scratch/store"
cp examples/sort.msf "$scratch/sort.msf"
echo "demo store copied to $scratch/store"
"$bin" "$scratch/sort.msf" "/r$scratch/store" /v
