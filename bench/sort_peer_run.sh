#!/bin/sh
# The sort job (bench/sort_peer.msf: every Acct1\Inbox message whose Subject: holds
# "invoice" moves to Acct1\Invoices) on stores made by the shared store generator, side by
# side with the shared peers in one run: the Python batch peer (sort.py --batch, each
# index written once) and the C floor of the same job (floor_batch, crash-safe order).
# Every run gets a fresh copy of the store, made before the timing starts; the figures are
# the median wall time of RUNS runs and the largest peak resident set size, with the
# largest index file beside it (the memory target is three times that plus 10 MB).
# Each result store is compared with the Python peer's. With BEFORE naming another build's
# mailsift, it runs beside this one. Last, the syncs of one run of each (strace's count of
# fsync, fdatasync, syncfs and sync_file_range calls), when strace is there.
#   sh bench/sort_peer_run.sh BUILD_DIR [SIZES]
# SIZES: words MESSAGES[:INVOICE-FRACTION] (default "10000 100000 40000:0.1667").
# PEERS: the shared peers' directory (default /work/shared/bench).
set -eu
build=${1:-build}
sizes=${2:-"10000 100000 40000:0.1667"}
runs=${RUNS:-5}
peers=${PEERS:-/work/shared/bench}
here=$(cd "$(dirname "$0")" && pwd)
mailsift=$(cd "$build" && pwd)/mailsift
scratch=peer; . "$here/bench_setup.sh"
cc -O2 "$peers/floor_batch.c" -o "$work/floor_batch"

# median of the numbers on standard input
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed CHECK NAME COMMAND...: runs COMMAND RUNS times, each on a fresh copy (@ in an
# argument names it), after one run that is not counted; prints the median and the peak.
# CHECK=1: the last result store must be the Python peer's.
timed() {
  check=$1; name=$2; shift 2
  i=0; : > "$work/walls"; peak=0
  while [ $i -le "$runs" ]; do
    rm -rf "$work/run"; cp -a "$work/golden" "$work/run"; sync
    cmd=""
    for a in "$@"; do cmd="$cmd '$(printf %s "$a" | sed "s|@|$work/run|g")'"; done
    eval /usr/bin/time -f '"%e %M"' -o "$work/stats" $cmd > "$work/out" 2>&1 < /dev/null
    if [ "$i" -gt 0 ]; then
      read -r secs kb < "$work/stats"
      echo "$secs" >> "$work/walls"
      [ "$kb" -gt "$peak" ] && peak=$kb
    fi
    i=$((i + 1))
  done
  if [ "$check" = 1 ] && ! diff -r "$work/run" "$work/expected" > /dev/null; then
    echo "$name: the store differs from the Python peer's result" >&2; exit 1
  fi
  printf '%-26s %10s %12s\n' "$name" "$(median < "$work/walls")" "$peak"
}

# syncs NAME COMMAND...: one run on a fresh copy under strace; prints the sync calls made.
syncs() {
  name=$1; shift
  rm -rf "$work/run"; cp -a "$work/golden" "$work/run"; sync
  cmd=""
  for a in "$@"; do cmd="$cmd '$(printf %s "$a" | sed "s|@|$work/run|g")'"; done
  eval strace -f --seccomp-bpf -c -o "$work/strace" -e trace=fsync,fdatasync,syncfs,sync_file_range $cmd > /dev/null 2>&1 < /dev/null
  calls=$(awk '$NF ~ /^(fsync|fdatasync|syncfs|sync_file_range)$/ { n += $4 } END { print n + 0 }' "$work/strace")
  detail=$(awk '$NF ~ /^(fsync|fdatasync|syncfs|sync_file_range)$/ { printf "%s%s %s", sep, $4, $NF; sep = ", " }' "$work/strace")
  printf '%-26s %10s syncs  %s\n' "$name" "$calls" "$detail"
}

for size in $sizes; do
  messages=${size%%:*}
  invoice=0.10
  [ "$size" != "$messages" ] && invoice=${size#*:}
  rm -rf "$work/golden" "$work/expected"
  python3 "$peers/mkstore.py" "$work/golden" --accounts 2 --folders 3 --messages "$messages" \
    --inbox "$messages" --invoice "$invoice" --seed 1 > /dev/null
  cp -a "$work/golden" "$work/expected"
  moved=$(python3 "$peers/sort.py" --batch "$work/expected")
  bag=$(wc -c < "$work/golden/a0001.act/f0001.fld/folder.bag")
  echo "sort job: $moved of $messages moved; largest index $((bag / 1024)) kB (median of $runs wall times, peak RSS)"
  printf '%-26s %10s %12s\n' "program" "seconds" "peak kB"
  timed 1 "mailsift" "$mailsift" "$here/sort_peer.msf" "/r@"
  [ -n "${BEFORE:-}" ] && timed 1 "mailsift (before)" "$BEFORE" "$here/sort_peer.msf" "/r@"
  timed 1 "python3 sort.py --batch" python3 "$peers/sort.py" --batch "@"
  timed 0 "floor_batch" "$work/floor_batch" "@/a0001.act/f0001.fld" "@/a0001.act/f0004.fld" Subject: invoice
  timed 0 "floor_batch --sync" "$work/floor_batch" "@/a0001.act/f0001.fld" "@/a0001.act/f0004.fld" Subject: invoice --sync
  if command -v strace > /dev/null 2>&1; then
    syncs "mailsift" "$mailsift" "$here/sort_peer.msf" "/r@"
    [ -n "${BEFORE:-}" ] && syncs "mailsift (before)" "$BEFORE" "$here/sort_peer.msf" "/r@"
    syncs "python3 sort.py --batch" python3 "$peers/sort.py" --batch "@"
    syncs "floor_batch --sync" "$work/floor_batch" "@/a0001.act/f0001.fld" "@/a0001.act/f0004.fld" Subject: invoice --sync
  fi
  echo
done
