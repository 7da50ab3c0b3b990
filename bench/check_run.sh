#!/bin/sh
# The script check ("--check") of a 20,000-line script beside Lua 5.4's "luac -p" (a parse
# and nothing run) of the same statements in Lua (check_script.awk writes both), each run
# RUNS times: median wall seconds and peak resident set size, with mailsift's ratio to luac.
# luac5.4 comes from the Debian package lua5.4, installed here when missing.
#   sh bench/check_run.sh BUILD_DIR
set -eu
build=${1:-build}
runs=${RUNS:-11}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

need=""
command -v luac5.4 >/dev/null 2>&1 || need="$need lua5.4"
[ -x /usr/bin/time ] || need="$need time"
if [ -n "$need" ]; then
  echo "installing:$need"
  # shellcheck disable=SC2086
  (apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y $need >/dev/null) || true
fi

awk -f "$here/check_script.awk" > "$work/check.msf"
awk -v lang=lua -f "$here/check_script.awk" > "$work/check.lua"

# median NAME COMMAND...: prints "NAME median-seconds peak-kB" and sets $median and $peak.
# Both commands print nothing on a script without faults.
median() {
  name=$1; shift
  peak=0
  : > "$work/times"
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/stats" "$@" > "$work/out" 2>&1 </dev/null
    end=$(date +%s%N)
    if [ -s "$work/out" ]; then
      echo "$name: unexpected output: $(head -c 200 "$work/out")" >&2; return 1
    fi
    read -r kb < "$work/stats"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }' >> "$work/times"
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  median=$(sort -n "$work/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf '  %-16s %10s %10s\n' "$name" "$median" "$peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "check of 20,000 lines (median of $runs wall seconds, peak kB)"
median "mailsift --check" "$build/mailsift" --check "$work/check.msf"; ours=$median; ourPeak=$peak
if command -v luac5.4 >/dev/null 2>&1; then
  median "luac5.4 -p" luac5.4 -p "$work/check.lua"
  echo "  mailsift / luac: time $(ratio "$ours" "$median"), peak $(ratio "$ourPeak" "$peak")"
fi
