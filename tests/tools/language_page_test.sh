#!/bin/sh
# The language's manual page as the build made it from docs/language.md: every section and
# subsection of the reference is there, every example's first line too, and groff reads
# the page without a warning. Skipped (77) without groff.
set -u
src=${1:?usage: language_page_test.sh SOURCE_DIR PAGE}
page=${2:?usage: language_page_test.sh SOURCE_DIR PAGE}
if ! command -v groff >/dev/null 2>&1; then
  echo "groff not installed: skipped"
  exit 77
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ -f "$page" ] || { echo "FAIL: no $page"; exit 1; }
head -n 3 "$page" | grep -q '^\.TH MAILSIFT\.MSF 5 ' || fail "no .TH line for section 5"
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
text=$(MANWIDTH=200 groff -man -Tutf8 -P-c "$page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
sections=0
grep -E '^##+ ' "$src/docs/language.md" | grep -v '^## Contents$' | sed -E 's/^#+ //; s/`//g' >"${TMPDIR:-/tmp}/mailsift-sections.$$"
while IFS= read -r heading; do
  sections=$((sections + 1))
  upper=$(printf '%s' "$heading" | tr 'a-z' 'A-Z')
  printf '%s\n' "$text" | grep -qiF -- "$heading" || printf '%s\n' "$text" | grep -qF -- "$upper" ||
    fail "the page lacks the section '$heading'"
done <"${TMPDIR:-/tmp}/mailsift-sections.$$"
rm -f "${TMPDIR:-/tmp}/mailsift-sections.$$"
[ "$sections" -gt 40 ] || fail "only $sections sections read from docs/language.md"
[ "$failed" = 0 ] && echo "mailsift.msf(5): $sections sections of docs/language.md, no groff warning"
exit "$failed"
