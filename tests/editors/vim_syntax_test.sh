#!/bin/sh
# The Vim syntax and file-type rule of editors/vim, loaded by a headless Vim on the example
# filter and on sample.msf (see vim_syntax_check.vim). Skipped (77) without a Vim that has
# syntax support; `make deps` installs one.
set -u
src=${1:?usage: vim_syntax_test.sh SOURCE_DIR}
here=$src/tests/editors
if ! command -v vim >/dev/null 2>&1 || ! vim --version 2>/dev/null | grep -q '+syntax'; then
  echo "vim with syntax support not installed: skipped"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-vim.XXXXXX")
trap 'rm -rf "$work"' EXIT
HOME=$work EXAMPLE=$src/examples/sort.msf SAMPLE=$here/sample.msf CASES=$here/highlight_cases.tsv \
  CHECK_OUT=$work/failures \
  vim -N -u NONE -i NONE -n -es --cmd "set rtp^=$src/editors/vim" -S "$here/vim_syntax_check.vim" \
  </dev/null >"$work/output" 2>&1
status=$?
if [ "$status" != 0 ] || [ -s "$work/failures" ] || grep -q 'E[0-9][0-9]*:' "$work/output"; then
  echo "vim syntax check failed (status $status):"
  cat "$work/failures" "$work/output" 2>/dev/null
  exit 1
fi
# Every command of the command table, and nothing else, is coloured as a command.
table=$(grep -ohE '\{"[a-z_]+", [0-9]+,' "$src"/commands/*.cpp | sed -E 's/\{"([a-z_]+)".*/\1/' | sort -u)
named=$(grep -E '^syn match mailsift(Conditional|Repeat|Statement|Command) ' "$src/editors/vim/syntax/mailsift.vim" |
        sed -E 's/.*\\%\((.*)\\\)\\ze\(.*/\1/; s/\\\|/\n/g' | sort -u)
if [ "$table" != "$named" ] || [ -z "$table" ]; then
  echo "the syntax file's commands differ from the command table (< table, > syntax file):"
  echo "$table" >"$work/table"
  echo "$named" >"$work/named"
  diff "$work/table" "$work/named"
  exit 1
fi
echo "vim syntax: $(echo "$table" | wc -l) commands, example filter and $(grep -c -v -e '^#' -e '^$' "$here/highlight_cases.tsv") cases checked"
