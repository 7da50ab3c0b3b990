#!/bin/bash
# Runs the README's commands as a newcomer would: in a fresh clone of this checkout (its
# committed state), every command block that the line "<!-- ci: run -->" marks, in order,
# each with `bash -e` from the top of the clone. A block followed by an "```output" block
# must print exactly that on standard output. The blocks must run `make test`, so that CI,
# which runs this script, runs every test. Ends with "readme: N passed, N failed".
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git clone -q "$src" "$work/clone" || exit 1
else
  # Not a git checkout: a copy without the build trees stands in for the clone.
  mkdir "$work/clone" && (cd "$src" && tar cf - --exclude='./build*' --exclude=./try .) | (cd "$work/clone" && tar xf -) || exit 1
fi
clone=$work/clone

# blocks/N.sh (with N.line, its line in the README) and, where given, blocks/N.out.
mkdir "$work/blocks"
awk -v dir="$work/blocks" '
  function flush() { if (file != "") close(file); file = "" }
  state == "" && $0 == "<!-- ci: run -->" { state = "marked"; next }
  state == "marked" && /^```/ { n++; state = "run"; file = dir "/" n ".sh"
                                printf "" > file; print NR > (dir "/" n ".line"); close(dir "/" n ".line"); next }
  state == "marked" && NF { state = "" }
  state == "run" && $0 == "```" { flush(); state = "after"; next }
  state == "run" { print > file; next }
  state == "after" && $0 == "```output" { state = "output"; file = dir "/" n ".out"; printf "" > file; next }
  state == "after" && NF { state = "" }
  state == "output" && $0 == "```" { flush(); state = ""; next }
  state == "output" { print > file; next }
' "$clone/README.md"

passed=0
failed=0
count=$(find "$work/blocks" -name '*.sh' | wc -l)
if ! cat "$work/blocks"/*.sh 2>/dev/null | grep -q '^make test\b'; then
  echo "readme: no marked block runs make test"
  failed=1
fi
for ((i = 1; i <= count; i++)); do
  line=$(cat "$work/blocks/$i.line")
  echo "==== README.md:$line"
  sed 's/^/  $ /' "$work/blocks/$i.sh" | head -n 3
  if [ -f "$work/blocks/$i.out" ]; then
    (cd "$clone" && bash -e "$work/blocks/$i.sh") >"$work/blocks/$i.actual"
    status=$?
    if [ "$status" = 0 ] && ! diff -u "$work/blocks/$i.out" "$work/blocks/$i.actual"; then
      echo "README.md:$line: the output differs from the README's (above: - README, + actual)"
      status=1
    fi
  else
    (cd "$clone" && bash -e "$work/blocks/$i.sh")
    status=$?
  fi
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
  else
    echo "README.md:$line: FAILED (status $status)"
    failed=$((failed + 1))
  fi
done
echo "readme: $passed passed, $failed failed"
[ "$failed" = 0 ]
