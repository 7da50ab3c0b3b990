#!/bin/sh
# The Debian package: built from this build tree with CPack, its metadata checked,
# unpacked into a scratch root with dpkg -x, the installed program run on a copy of the
# installed example store (it must do exactly what the build tree's program does), the
# installed generator run, and lintian run on the package when it is installed (no error
# allowed). Skipped (77) where the Debian packaging tools are missing.
set -u
src=${1:?usage: deb_test.sh SOURCE_DIR BUILD_DIR CPACK VERSION PROGRAM}
build=$2 cpack=$3 version=$4 program=$5
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool not installed: skipped"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$work/out/mailsift_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  cat "$work/cpack.log"
  echo "FAIL: no $(basename "$deb")"
  ls "$work/out"
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = mailsift ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Section)" = mail ] || fail "Section: $(field Section)"
field Maintainer | grep -q '^[^<]* <[^@>]*@[^>]*>$' || fail "Maintainer: $(field Maintainer)"
for lib in libc6 libstdc++6; do
  field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/mailsift
for f in usr/bin/mailsift usr/bin/mailsift-genstore \
         usr/share/man/man1/mailsift.1.gz usr/share/man/man1/mailsift-genstore.1.gz \
         usr/share/man/man5/mailsift.msf.5.gz \
         usr/share/doc/mailsift/README.md usr/share/doc/mailsift/docs/language.md \
         usr/share/doc/mailsift/docs/move-log.md \
         usr/share/doc/mailsift/copyright usr/share/doc/mailsift/changelog.gz \
         usr/share/doc/mailsift/examples/sort.msf usr/share/doc/mailsift/examples/store \
         usr/share/vim/vimfiles/syntax/mailsift.vim usr/share/vim/vimfiles/ftdetect/mailsift.vim \
         usr/share/vim/vimfiles/compiler/mailsift.vim \
         usr/share/mailsift/textmate/mailsift.tmLanguage.json \
         usr/share/mailsift/textmate/mailsift.problemMatcher.json \
         usr/share/bash-completion/completions/mailsift; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
[ "$(field Recommends)" = bash-completion ] || fail "Recommends: $(field Recommends)"
grep -q "MIT licence" "$doc/copyright" || fail "the copyright file names no MIT licence"
# Every link of the installed README to a file of the package leads to one.
for link in $(grep -o '](\([^)#][^)]*\))' "$doc/README.md" | sed 's/^](//; s/)$//' | sort -u); do
  [ -e "$doc/$link" ] || fail "the installed README links to $link, which is not installed"
done
gzip -dc "$root/usr/share/man/man5/mailsift.msf.5.gz" | grep -q '^\.SH EXPRESSIONS$' ||
  fail "mailsift.msf(5) lacks the language's sections"
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"

# One version everywhere: the program, the manual page, the changelog.
"$root/usr/bin/mailsift" --version | grep -q "^mailsift $version " ||
  fail "--version: $("$root/usr/bin/mailsift" --version)"
gzip -dc "$root/usr/share/man/man1/mailsift.1.gz" | grep -q "^\.TH MAILSIFT 1 \"[0-9-]*\" \"mailsift $version\"" ||
  fail "manual page header: $(gzip -dc "$root/usr/share/man/man1/mailsift.1.gz" | grep '^\.TH')"
gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q "^mailsift ($version) " ||
  fail "changelog: $(gzip -dc "$doc/changelog.gz" | head -n 1)"

# The installed program on the installed example store does what the built one does on
# the source tree's store.
cp -R "$doc/examples/store" "$work/installed"
cp -R "$src/examples/store" "$work/built"
"$root/usr/bin/mailsift" "$doc/examples/sort.msf" "/r$work/installed" >"$work/installed.out" 2>&1 ||
  fail "the installed program failed: $(cat "$work/installed.out")"
"$program" "$src/examples/sort.msf" "/r$work/built" >"$work/built.out" 2>&1
grep -q 'messages moved$' "$work/installed.out" || fail "the example filter moved nothing: $(cat "$work/installed.out")"
cmp -s "$work/installed.out" "$work/built.out" || fail "installed and built programs print differently"
diff -r "$work/installed" "$work/built" >/dev/null || fail "installed and built programs leave different stores"

out=$("$root/usr/bin/mailsift-genstore" "$work/generated" 40 --folders 4 2>&1) || fail "mailsift-genstore: $out"
echo "$out" | grep -q "^mailsift-genstore: wrote 40 messages" || fail "mailsift-genstore said: $out"

if command -v lintian >/dev/null 2>&1; then
  # lintian warns when run as root; the package is checked all the same.
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1
  status=$?
  grep -v 'running with root privileges' "$work/lintian.out"
  [ "$status" = 0 ] || fail "lintian found errors (status $status)"
  echo "lintian: $(grep -c '^E:' "$work/lintian.out") errors, $(grep -c '^W:' "$work/lintian.out") warnings"
else
  echo "lintian not installed: not run (make deps installs it)"
fi
[ "$failed" = 0 ] && echo "package: $(basename "$deb") installs and runs"
exit "$failed"
