#!/bin/sh
# Instructions per pass of the interpreter's jobs, beside Lua 5.4's, counted by callgrind:
# each job runs at its full size and at a tenth of it, and the difference is divided by
# the passes between the two, so start-up and the last line drop out.
#   loop   per pass of the counting loop (loop.msf)
#   call   per call of the two-parameter function (call.msf)
#   array  per element of each of the two array loops (array.msf)
# The peers come from the Debian packages valgrind and lua5.4, installed here when missing.
#   sh bench/interpreter_instructions.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-instr.XXXXXX")
trap 'rm -rf "$work"' EXIT

need=""
command -v valgrind >/dev/null 2>&1 || need="$need valgrind"
command -v lua5.4 >/dev/null 2>&1 || need="$need lua5.4"
if [ -n "$need" ]; then
  echo "installing:$need"
  # shellcheck disable=SC2086
  (apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y $need >/dev/null) || true
fi

# count COMMAND...: the instructions the command ran.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { print $4 }'
}

# job NAME FULL SMALL PASSES: NAME.msf and NAME.lua at size FULL and SMALL (the numbers
# written in the scripts), PASSES the passes between the two sizes.
job() {
  name=$1; full=$2; small=$3; passes=$4
  sed "s/$full/$small/g" "$here/$name.msf" > "$work/$name.msf"
  sed "s/$full/$small/g" "$here/$name.lua" > "$work/$name.lua"
  ours=$(( ($(count "$build/mailsift" "$here/$name.msf") - $(count "$build/mailsift" "$work/$name.msf")) / passes ))
  line="$name: mailsift $ours"
  if command -v lua5.4 >/dev/null 2>&1; then
    lua=$(( ($(count lua5.4 "$here/$name.lua") - $(count lua5.4 "$work/$name.lua")) / passes ))
    line="$line  lua $lua  ratio $(awk -v a="$ours" -v b="$lua" 'BEGIN { printf "%.2f", a / b }')"
  fi
  echo "$line"
}

echo "instructions per pass"
job loop 1000000 100000 900000
job call 1000000 100000 900000
job array 100000 10000 180000
