#!/bin/bash
# The bash completion as built (BUILD_DIR/completion/mailsift): script files, long
# options (exactly those of the manual page) and the root switch's directories.
set -u
src=${1:?usage: bash_completion_test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: bash_completion_test.sh SOURCE_DIR BUILD_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/mailsift-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir stores stores/a stores/b && touch sort.msf OLD.MSF notes.txt stores/x.msf
# shellcheck source=/dev/null
. "$build/completion/mailsift" || exit 1
failed=0

# complete WORDS...: COMPREPLY, sorted, one a line, for the last word (the words as bash
# splits them, "=" apart).
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _mailsift mailsift "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d'
}

check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'completion of %s:\n  expected: %s\n  got:      %s\n' "$1" "$(echo $2)" "$(echo $3)"
    failed=1
  fi
}

check "the script" "$(printf 'OLD.MSF\nsort.msf\nstores')" "$(complete_words mailsift '')"
check "a script in a directory" "stores/x.msf" "$(complete_words mailsift stores/x)"
# The long options named in the manual page's OPTIONS section (roff writes "-" as "\-").
man_options=$(awk '/^\.SH OPTIONS$/ { on = 1; next } /^\.SH / { on = 0 } on' "$src/docs/mailsift.1.in" |
              grep -oE '\\-\\-[a-z]([a-z-]|\\-)*' | sed 's/\\-/-/g' | sort -u)
check "--" "$man_options" "$(complete_words mailsift sort.msf --)"
check "--ver" "--version" "$(complete_words mailsift --ver)"
# After /r and -r each level ends in "/" (and no space follows), as after --root.
check "/r" "$(printf '/rstores/a/\n/rstores/b/')" "$(complete_words mailsift sort.msf /rstores/)"
check "-R" "-Rstores/" "$(complete_words mailsift sort.msf -Rst)"
check "-r, a level down" "$(printf -- '-rstores/a/\n-rstores/b/')" "$(complete_words mailsift sort.msf -rstores/)"
check "--root" "$(printf 'stores/a\nstores/b')" "$(complete_words mailsift --root stores/)"
check "--root=" "$(printf 'stores/a\nstores/b')" "$(complete_words mailsift --root = stores/)"
check "--root= (one word)" "$(printf -- '--root=stores/a\n--root=stores/b')" "$(complete_words mailsift --root=stores/)"
# The file options complete to any file, in both spellings.
for option in --log --trace --seen; do
  check "$option" "notes.txt" "$(complete_words mailsift sort.msf "$option" no)"
  check "$option=" "notes.txt" "$(complete_words mailsift sort.msf "$option" = no)"
  check "$option= (one word)" "$option=notes.txt" "$(complete_words mailsift sort.msf "$option=no")"
done
complete -p mailsift >/dev/null 2>&1 || { echo "no completion registered for mailsift"; failed=1; }
[ "$failed" = 0 ] && echo "bash completion: script files, $(echo "$man_options" | wc -l) long options, root switch, file options"
exit "$failed"
