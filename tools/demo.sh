#!/bin/sh
# Runs the example filter on a fresh copy of the example store and shows, per folder,
# the message files, index records and folder mark before and after the run.
set -e
bin=$1
if [ ! -d examples/store ]; then
  "$bin" --version
  exit 0
fi
LC_ALL=C
export LC_ALL
sep=$(printf '\336')
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-demo.XXXXXX")
cp -R examples/store "$scratch/store"
cp examples/sort.msf "$scratch/sort.msf"

# The stored name of an account (ACCT.INI from byte 512 to the first NUL) or a folder
# (FOLDER.INI up to the first separator byte).
stored_name() {
  case $1 in
    *.act) tail -c +513 "$1/ACCT.INI" | tr '\000' '\n' | head -n 1 ;;
    *) head -n 1 "$1/FOLDER.INI" | cut -d "$sep" -f 1 ;;
  esac
}

table() {
  printf '  %-22s %8s %8s %5s\n' folder messages records mark
  find "$scratch/store" -type d -name '*.fld' | sort | while read -r dir; do
    label=$(stored_name "$dir")
    up=$(dirname "$dir")
    while [ "$up" != "$scratch/store" ]; do
      label="$(stored_name "$up")\\$label"
      up=$(dirname "$up")
    done
    files=$(find "$dir" -maxdepth 1 -type f -iname '*.msg' | wc -l)
    records=$(grep -c '' "$dir/folder.bag" 2>/dev/null || true)
    # The mark is the character just before the settings line's last separator.
    mark=$(head -n 1 "$dir/FOLDER.INI" | tr -d '\r\n' | sed "s/$sep\$//" | tail -c 1)
    printf '  %-22s %8s %8s %5s\n' "$label" "$files" "${records:-0}" "$mark"
  done | sort
}

echo "demo store copied to $scratch/store"
echo
echo "before:"
table
echo
"$bin" "$scratch/sort.msf" "/r$scratch/store" /v
echo
echo "after:"
table
echo
echo "(mark 2: the folder holds unread messages, 0: it holds none; the copy stays in $scratch)"

# Filters on realistic mail: a store written by the generator with --realistic,
# examples/lists.msf, which sorts it by List-Id (header) and finds a word in the
# messages' decoded text (body), and examples/everyday.msf: old mail into a folder per
# sender domain (age, address, mkfolder), large messages (size), new ones (seen), with
# the clock fixed so that the output stays the same.
genstore=$(dirname "$bin")/mailsift_genstore
if [ -x "$genstore" ] && [ -f examples/lists.msf ]; then
  echo
  "$genstore" "$scratch/real" 200 --realistic
  cp examples/lists.msf "$scratch/lists.msf"
  "$bin" "$scratch/lists.msf" "/r$scratch/real"
  if [ -f examples/everyday.msf ]; then
    echo
    cp examples/everyday.msf "$scratch/everyday.msf"
    "$bin" "$scratch/everyday.msf" "/r$scratch/real" --now 2025-01-01 --seen "$scratch/seen.txt"
  fi
fi
