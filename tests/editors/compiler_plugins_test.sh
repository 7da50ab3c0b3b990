#!/bin/sh
# The editors' readers of the check's lines: Vim's ":compiler mailsift" (its errorformat on
# sample lines, and ":make" on a real check of a faulty script) and the problem matcher
# beside the TextMate grammar (its pattern on the same lines). Skipped (77) without Vim and
# python3.
set -u
src=${1:?usage: compiler_plugins_test.sh SOURCE_DIR PROGRAM}
program=${2:?usage: compiler_plugins_test.sh SOURCE_DIR PROGRAM}
for tool in vim python3; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool not installed: skipped"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-compiler.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
cat >"$work/lines" <<'LINES'
sort.msf:4:1: error: command terminator missing - set(moved, 0) [14]
filters/a b.msf:12:8: warning: 'sett' is no command: this declares a function 'sett' with an empty body; did you mean 'set'?
sort.msf:9:18: error: argument must be a string - parse(5, "Subject:", "x") [16]
2 errors, 1 warning
LINES
# What each reader must make of them: file, line, column, type, message (and code).
expected='sort.msf|4|1|e|command terminator missing - set(moved, 0) [14]
filters/a b.msf|12|8|w|'"'"'sett'"'"' is no command: this declares a function '"'"'sett'"'"' with an empty body; did you mean '"'"'set'"'"'?
sort.msf|9|18|e|argument must be a string - parse(5, "Subject:", "x") [16]'

cat >"$work/quickfix.vim" <<'VIM'
compiler mailsift
execute 'cgetfile ' . fnameescape($LINES)
let s:out = []
for s:e in getqflist()
  if s:e.valid
    call add(s:out, join([bufname(s:e.bufnr), s:e.lnum, s:e.col, s:e.type, s:e.text], '|'))
  endif
endfor
call writefile(s:out, $OUT)
qall!
VIM
cd "$work" || exit 1
LINES=$work/lines OUT=$work/vim.out vim -N -u NONE -i NONE -n -es --cmd "set rtp^=$src/editors/vim" \
  -S "$work/quickfix.vim" </dev/null >/dev/null 2>&1
got=$(cat "$work/vim.out" 2>/dev/null)
if [ "$got" != "$expected" ]; then
  printf 'vim quickfix:\n  expected:\n%s\n  got:\n%s\n' "$expected" "$got"
  failed=1
fi

# ":make" on a real check: the script's faulty line is in the list.
printf 'set(a, 1);\nset(b, 2)\nprintf("%%d\\n", a);\n' >"$work/bad.msf"
mkdir "$work/bin" && ln -s "$program" "$work/bin/mailsift"
cat >"$work/make.vim" <<'VIM'
edit bad.msf
compiler mailsift
silent make
let s:lines = map(filter(getqflist(), 'v:val.valid'), 'bufname(v:val.bufnr) . ":" . v:val.lnum')
call writefile(s:lines, $OUT)
qall!
VIM
PATH=$work/bin:$PATH OUT=$work/make.out vim -N -u NONE -i NONE -n -es --cmd "set rtp^=$src/editors/vim" \
  -S "$work/make.vim" </dev/null >/dev/null 2>&1
if ! grep -q '^bad.msf:[23]$' "$work/make.out" 2>/dev/null; then
  echo "vim :make on a faulty script found: $(cat "$work/make.out" 2>/dev/null)"
  failed=1
fi

got=$(python3 - "$src/editors/textmate/mailsift.problemMatcher.json" "$work/lines" <<'PY'
import json, re, sys
matcher = json.load(open(sys.argv[1]))
p = matcher["pattern"]
rx = re.compile(p["regexp"])
for line in open(sys.argv[2]).read().splitlines():
    m = rx.match(line)
    if not m:
        continue
    message = m.group(p["message"])
    if m.group(p["code"]):
        message += " [" + m.group(p["code"]) + "]"
    print("|".join([m.group(p["file"]), m.group(p["line"]), m.group(p["column"]),
                    m.group(p["severity"])[0], message]))
PY
)
if [ "$got" != "$expected" ]; then
  printf 'problem matcher:\n  expected:\n%s\n  got:\n%s\n' "$expected" "$got"
  failed=1
fi
[ "$failed" = 0 ] && echo "vim compiler and problem matcher read the check's lines"
exit "$failed"
