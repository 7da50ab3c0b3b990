#!/bin/sh
# The store's cost per move and per scanned message, beside the floors, from 10,000 up to
# 1,000,000 messages. On each store made by the shared store generator (every message in
# Acct1\Inbox, about one in ten with "invoice" in its Subject: line):
#  - the sort job (bench/sort_peer.msf) beside the Python batch peer (sort.py --batch) and
#    the C floor of the job in its crash-safe order with its syncs (floor_batch --sync);
#  - the scan-only job (bench/scan_peer.msf: "ls" then "parse" for every message, nothing
#    moves) beside the floor's read of the same files (floor read).
# Every sort run gets a fresh copy of the store, made (and read once, to warm the page
# cache) before its timing starts; each result
# store is compared with the Python peer's. Figures: the median wall time of RUNS runs (after
# one that is not counted), the peak resident set size, and the cost per move (wall time /
# messages moved) or per scanned message (wall time / messages). "move part" is the sort's
# time less the scan's, per move: what the moves themselves cost beside the reading.
# The floors are compiled from the peers' directory into a scratch directory.
# Disk: the store, a copy per run and the peer's result, about 12 kB a message in all
# (1,000,000 messages: about 12 GB under TMPDIR, and 6-7 minutes to make the store).
#   sh bench/store_speed_run.sh BUILD_DIR [SIZES]
# SIZES: message counts (default "10000 100000 300000"). RUNS (default 5; 1 at 1,000,000
# messages unless set), PEERS: the peers' directory (default /work/shared/bench).
set -eu
build=${1:-build}
sizes=${2:-"10000 100000 300000"}
peers=${PEERS:-/work/shared/bench}
here=$(cd "$(dirname "$0")" && pwd)
mailsift=$(cd "$build" && pwd)/mailsift
scratch=speed; . "$here/bench_setup.sh"
cc -O2 "$peers/floor.c" -o "$work/floor"
cc -O2 "$peers/floor_batch.c" -o "$work/floor_batch"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# warm STORE: reads the Inbox's messages (their first 4 KiB, as the jobs do) and its index,
# so that each timed run finds them in the page cache. At 1,000,000 messages the golden
# store, the peer's result and a run's copy (about 12 GB) fill most of the page cache of a
# shared machine, and a fresh copy is partly evicted again while it is made: the run then
# reads its messages from the disk (4 GB of random reads, a minute or more), and which
# command happens to find the cache warm decides the figures. With every run warmed the
# same way, the figures compare the commands.
warm() {
  "$work/floor" read "$1/a0001.act/f0001.fld" > /dev/null
  cat "$1/a0001.act/f0001.fld/folder.bag" > /dev/null
}

# timed FRESH CHECK COMMAND...: RUNS runs after one not counted, each on a fresh copy of the
# store when FRESH=1 (@ in an argument names the store); sets secs (median) and peak (kB).
# CHECK=1: the last result store must be the Python peer's.
timed() {
  fresh=$1; check=$2; shift 2
  i=0; : > "$work/walls"; peak=0
  while [ $i -le "$runs" ]; do
    if [ "$fresh" = 1 ]; then rm -rf "$work/run"; cp -a "$work/golden" "$work/run"; store=$work/run; else store=$work/golden; fi
    sync
    warm "$store"
    cmd=""
    for a in "$@"; do cmd="$cmd '$(printf %s "$a" | sed "s|@|$store|g")'"; done
    t0=$(date +%s%N)
    eval /usr/bin/time -f '"%M"' -o "$work/stats" $cmd > "$work/out" 2>&1 < /dev/null
    t1=$(date +%s%N)
    if [ "$i" -gt 0 ]; then
      read -r kb < "$work/stats"
      echo "$(( (t1 - t0) / 1000 ))" | awk '{ printf "%.6f\n", $1 / 1e6 }' >> "$work/walls"
      [ "$kb" -gt "$peak" ] && peak=$kb
    fi
    i=$((i + 1))
  done
  if [ "$check" = 1 ] && ! diff -r "$work/run" "$work/expected" > /dev/null; then
    echo "$*: the store differs from the Python peer's result" >&2; exit 1
  fi
  secs=$(median < "$work/walls")
}

# row NAME SECS PEAK COUNT [PART]: one line of a table, the cost per item in microseconds.
row() {
  awk -v n="$1" -v s="$2" -v p="$3" -v c="$4" -v part="${5:-}" 'BEGIN {
    printf "%-26s %9.3f %10d %10.1f", n, s, p, s * 1e6 / c
    if (part != "") printf " %10.1f", part * 1e6 / c
    printf "\n" }'
}

for messages in $sizes; do
  runs=${RUNS:-5}
  [ -z "${RUNS:-}" ] && [ "$messages" -ge 1000000 ] && runs=1
  rm -rf "$work/golden" "$work/expected" "$work/run"
  python3 "$peers/mkstore.py" "$work/golden" --accounts 2 --folders 3 --messages "$messages" \
    --inbox "$messages" --seed 1 > /dev/null
  inbox=$work/golden/a0001.act/f0001.fld
  cp -a "$work/golden" "$work/expected"
  moved=$(python3 "$peers/sort.py" --batch "$work/expected")
  disk=$(du -sk "$work" | cut -f1)
  echo "$messages messages, $moved moved (median of $runs wall times; disk in use $((disk / 1024)) MB)"

  printf '%-26s %9s %10s %10s\n' "scan job" "seconds" "peak kB" "us/message"
  timed 0 0 "$mailsift" "$here/scan_peer.msf" "/r@"
  scan=$secs; row "mailsift" "$secs" "$peak" "$messages"
  timed 0 0 "$work/floor" read "@/a0001.act/f0001.fld"
  floorscan=$secs; row "floor read" "$secs" "$peak" "$messages"
  awk -v a="$scan" -v b="$floorscan" 'BEGIN { if (b > 0) printf "%-26s %9.2f\n", "mailsift / floor read", a / b }'

  printf '%-26s %9s %10s %10s %10s\n' "sort job" "seconds" "peak kB" "us/move" "move part"
  timed 1 1 "$mailsift" "$here/sort_peer.msf" "/r@"
  sort=$secs; row "mailsift" "$secs" "$peak" "$moved" "$(echo "$secs - $scan" | bc)"
  timed 1 1 python3 "$peers/sort.py" --batch "@"
  batch=$secs; row "python3 sort.py --batch" "$secs" "$peak" "$moved"
  timed 1 0 "$work/floor_batch" "@/a0001.act/f0001.fld" "@/a0001.act/f0004.fld" Subject: invoice --sync
  floor=$secs; row "floor_batch --sync" "$secs" "$peak" "$moved" "$(echo "$secs - $floorscan" | bc)"
  awk -v a="$sort" -v b="$floor" -v c="$batch" 'BEGIN {
    if (b > 0) printf "%-26s %9.2f\n", "mailsift / floor_batch", a / b
    if (c > 0) printf "%-26s %9.2f\n", "mailsift / sort.py --batch", a / c }'
  echo
done
