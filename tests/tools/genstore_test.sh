#!/bin/sh
# The store generator as a user meets it: it reports what it wrote, writes the same bytes
# for the same arguments, gives every folder its share of keyword messages, and refuses
# bad arguments and a directory that already holds something, leaving it untouched.
set -u
gen=${1:?usage: genstore_test.sh GENERATOR}
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-genstore.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

out=$("$gen" "$work/a" 200 --folders 4 --every 10) || fail "exit status $? for a good command line"
[ "$out" = "$(basename "$gen"): wrote 200 messages in 7 folders of 2 accounts to $work/a" ] ||
  fail "report: $out"
"$gen" "$work/b" 200 --folders 4 --every 10 >/dev/null
diff -r "$work/a" "$work/b" >/dev/null || fail "the same arguments wrote different stores"
"$gen" "$work/c" 200 7 --folders 4 --every 10 >/dev/null
diff -r "$work/a" "$work/c" >/dev/null && fail "another seed wrote the same store"

# Work's four folders (the only ones with messages) hold 50 messages each, five of them
# with the keyword.
folders=0
for dir in $(find "$work/a" -name '*.MSG' -exec dirname {} \; | sort -u); do
  folders=$((folders + 1))
  messages=$(find "$dir" -maxdepth 1 -name '*.MSG' | wc -l)
  keyword=$(grep -l -a '^Subject: .*Invoice' "$dir"/*.MSG | wc -l)
  [ "$messages" = 50 ] && [ "$keyword" = 5 ] ||
    fail "$(head -n 1 "$dir/FOLDER.INI" | cut -c 1-12): $messages messages, $keyword with the keyword"
done
[ "$folders" = 4 ] || fail "$folders folders with messages, not 4"

# The realistic mail: the same bytes again, another shape than the default's, and the
# kinds of header and body it promises.
"$gen" "$work/r1" 120 3 --realistic --body-keyword Zebra >/dev/null || fail "--realistic: exit status $?"
"$gen" "$work/r2" 120 3 --realistic --body-keyword Zebra >/dev/null
diff -r "$work/r1" "$work/r2" >/dev/null || fail "--realistic: the same arguments wrote different stores"
r=$(find "$work/r1" -name '*.MSG')
for want in '^List-Id: ' '^List-Post: ' '^Subject: .*=?[A-Za-z0-9-]*?[BQ]?' '^From: =?' 'multipart/alternative' \
            'multipart/mixed' 'text/html' 'Content-Transfer-Encoding: base64' \
            'Content-Transfer-Encoding: quoted-printable' 'Content-Disposition: attachment' 'Date: .* 2019 ' \
            'Date: .* 2024 ' 'Date: .* -0500'; do
  # shellcheck disable=SC2086
  grep -q -a -- "$want" $r || fail "--realistic: no message matches $want"
done
# shellcheck disable=SC2086
grep -q -a '^Subject: .*Zebra' $r && fail "--realistic: the body keyword stands in a subject"
[ "$(find "$work/r1" -name '*.MSG' | wc -l)" = 120 ] || fail "--realistic: not 120 messages"

# Refusals: status 2, a message, nothing written.
mkdir "$work/full" && echo keep >"$work/full/file"
for args in "$work/full 10" "$work/new abc" "$work/new 10 --folders 0" "$work/new 10 --every" \
            "$work/new 10 --bogus" "$work/new --example extra" "$work/new 10 --realistic --body-keyword"; do
  # shellcheck disable=SC2086
  "$gen" $args >"$work/out" 2>&1
  status=$?
  [ "$status" = 2 ] || fail "$args: status $status, not 2"
  [ -s "$work/out" ] || fail "$args: no message"
done
[ "$(ls "$work/full")" = file ] && [ "$(cat "$work/full/file")" = keep ] || fail "a refused run changed the directory"
[ -e "$work/new" ] && fail "a refused run created its directory"
"$gen" --help | grep -q '^usage: ' || fail "--help prints no usage"
[ "$failed" = 0 ] && echo "store generator: report, same bytes, keyword in every folder, realistic mail, 7 refusals"
exit "$failed"
