#!/bin/sh
# The interpreter's jobs beside their peers, each program run RUNS times (median wall time,
# peak resident set size), with the ratio of mailsift's median to each peer's:
#   loop   counting to 1,000,000 in a while loop (loop.msf; Lua 5.4, Python 3, Regina REXX)
#   call   1,000,000 calls of a two-parameter function that returns a sum (call.msf)
#   array  building a 100,000-entry array and summing it (array.msf)
#   empty  the start-up of an empty script
#   check  "--check" of a 20,000-line script beside "luac5.4 -p" of the same statements in
#          Lua (check_script.awk writes both): a read of the whole text, nothing run
# The peers come from the Debian packages lua5.4, python3 and regina-rexx, installed here
# when missing.   sh bench/interpreter_run.sh BUILD_DIR
set -eu
build=${1:-build}
runs=${RUNS:-11}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

need=""
command -v lua5.4 >/dev/null 2>&1 || need="$need lua5.4"
[ -x /usr/bin/python3 ] || need="$need python3"
command -v rexx >/dev/null 2>&1 || need="$need regina-rexx"
[ -x /usr/bin/time ] || need="$need time"
if [ -n "$need" ]; then
  echo "installing:$need"
  # shellcheck disable=SC2086
  (apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y $need >/dev/null) || true
fi
# The Debian interpreter itself, not a wrapper that may stand first on the PATH.
python=/usr/bin/python3

# median NAME EXPECTED COMMAND...: prints "NAME median-seconds peak-kB" and sets $median.
# The wall time is taken around /usr/bin/time, which reports the peak memory.
median() {
  name=$1; expected=$2; shift 2
  peak=0
  : > "$work/times"
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/stats" "$@" > "$work/out" 2>&1 </dev/null
    end=$(date +%s%N)
    if [ "$(cat "$work/out")" != "$expected" ]; then
      echo "$name: unexpected output: $(head -c 200 "$work/out")" >&2; return 1
    fi
    read -r kb < "$work/stats"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }' >> "$work/times"
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  median=$(sort -n "$work/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf '  %-16s %10s %10s\n' "$name" "$median" "$peak"
}

# ratio A B: A / B, or "-" when B rounds to nothing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# job NAME EXPECTED: mailsift's script NAME.msf beside NAME.lua, NAME.py and NAME.rexx.
# (sh has no local variables: the job's own are named apart from median's.)
job() {
  script=$1; want=$2
  echo "$script (median of $runs wall seconds, peak kB)"
  median mailsift "$want" "$build/mailsift" "$here/$script.msf"; ours=$median
  line="  mailsift /"
  if command -v lua5.4 >/dev/null 2>&1; then
    median "lua5.4" "$want" lua5.4 "$here/$script.lua"; line="$line lua $(ratio "$ours" "$median")"
  fi
  if [ -x "$python" ]; then
    median "python3" "$want" "$python" "$here/$script.py"; line="$line  python $(ratio "$ours" "$median")"
  fi
  if [ -f "$here/$script.rexx" ] && command -v rexx >/dev/null 2>&1; then
    median "rexx (Regina)" "$want" rexx "$here/$script.rexx"; line="$line  rexx $(ratio "$ours" "$median")"
  fi
  echo "$line"
}

job loop 1000000
job call 1000000
job array 49950000
echo "empty script (median of $runs wall seconds, peak kB)"
: > "$work/empty.msf"
median "mailsift" "" "$build/mailsift" "$work/empty.msf"

echo "check of 20,000 lines (median of $runs wall seconds, peak kB)"
awk -f "$here/check_script.awk" > "$work/check.msf"
awk -v lang=lua -f "$here/check_script.awk" > "$work/check.lua"
median "mailsift --check" "" "$build/mailsift" --check "$work/check.msf"; ours=$median; ourPeak=$peak
if command -v luac5.4 >/dev/null 2>&1; then
  median "luac5.4 -p" "" luac5.4 -p "$work/check.lua"
  echo "  mailsift / luac: time $(ratio "$ours" "$median"), peak $(ratio "$ourPeak" "$peak")"
fi
