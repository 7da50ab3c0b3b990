#!/bin/sh
# The system calls of the store's work, counted by strace -c: the sort job
# (bench/sort_peer.msf) per message moved and the scan-only job (bench/scan_peer.msf: "ls"
# then "parse" for every message, nothing moves) per message scanned, on a store made by
# the shared store generator (every message in Acct1\Inbox). Prints, for each job, the
# calls of each kind per move or per message (the most frequent first, with the failed
# ones), and the totals of the stat family (stat, lstat, fstat, newfstatat, statx) and of
# all calls. strace is installed by this script where it is missing (as root, Debian).
#   sh bench/store_syscalls_run.sh BUILD_DIR [MESSAGES]
# MESSAGES: default 10000. PEERS: the peers' directory (default /work/shared/bench).
set -eu
build=${1:-build}
messages=${2:-10000}
peers=${PEERS:-/work/shared/bench}
here=$(cd "$(dirname "$0")" && pwd)
mailsift=$(cd "$build" && pwd)/mailsift
command -v strace >/dev/null 2>&1 || { (apt-get update >/dev/null && apt-get install -y strace >/dev/null) || true; }
command -v strace >/dev/null 2>&1 || { echo "strace not available: no counts" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$peers/mkstore.py" "$work/golden" --accounts 2 --folders 3 --messages "$messages" \
  --inbox "$messages" --seed 1 > /dev/null

# count SCRIPT FILE: runs the script on a fresh copy under strace -c; FILE gets one line per
# kind of call: name, calls, failed calls. Prints what the script printed.
count() {
  rm -rf "$work/run"
  cp -a "$work/golden" "$work/run"
  strace -f -c -o "$work/strace" "$mailsift" "$1" "/r$work/run" > "$work/out" 2>&1 < /dev/null
  # strace -c: % time, seconds, usecs/call, calls, [errors,] syscall
  awk '$1 ~ /^[0-9.]+$/ && (NF == 5 || NF == 6) && $NF != "total" { print $NF, $4, NF == 6 ? $5 : 0 }' \
    "$work/strace" > "$2"
  cat "$work/out"
}

# table PER WHAT FILE [BASE BASEPER]: the calls of FILE per item (PER of them), the most
# frequent first; with BASE, also what is left per item after BASE's calls per BASEPER
# items are taken away for each of the PER items' share (the sort's calls beyond its scan).
table() {
  awk -v per="$1" -v what="$2" -v base="${4:-}" -v baseper="${5:-1}" -v scanned="${6:-0}" '
    FILENAME == base { b[$1] = $2; next }
    { n[$1] = $2; e[$1] = $3 }
    END {
      printf "%14s %10s", "per " what, "failed"
      if (base != "") printf " %14s", "beyond scan"
      printf "  call\n"
      for (c in n) {
        line = sprintf("%14.3f %10.3f", n[c] / per, e[c] / per)
        if (base != "") line = line sprintf(" %14.3f", (n[c] - b[c] / baseper * scanned) / per)
        print line "  " c | "sort -rn"
        if (c ~ /^(stat|lstat|fstat|newfstatat|statx|stat64|lstat64|fstat64|fstatat64)$/) { st += n[c]; bst += b[c] }
        all += n[c]; ball += b[c]
      }
      close("sort -rn")
      for (k = 0; k < 2; k++) {
        v = k == 0 ? st : all; bv = k == 0 ? bst : ball
        line = sprintf("%14.3f %10s", v / per, "")
        if (base != "") line = line sprintf(" %14.3f", (v - bv / baseper * scanned) / per)
        print line "  " (k == 0 ? "stat family" : "all calls")
      }
    }' ${4:-} "$3"
}

cp -a "$work/golden" "$work/expected"
moved=$(python3 "$peers/sort.py" --batch "$work/expected")
echo "scan job, $messages messages: $(count "$here/scan_peer.msf" "$work/scan")"
table "$messages" message "$work/scan"
echo
echo "sort job, $messages messages, $moved moved: $(count "$here/sort_peer.msf" "$work/sort")"
echo "(beyond scan: per move, less the scan job's calls for the $messages messages listed and read)"
table "$moved" move "$work/sort" "$work/scan" "$messages" "$messages"
