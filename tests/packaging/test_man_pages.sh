#!/usr/bin/env bash
# Installs into a staging folder, then checks that every installed program has a manual page
# with an entry for each option its --help lists, and that every page renders without a
# warning from groff (through man) or mandoc.
#   test_man_pages.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
stage=$work/stage/usr
pages=("$stage"/share/man/man[1-9]/*)
[[ -e "${pages[0]}" ]] || fail "no manual page was installed"

for page in "${pages[@]}"; do
    name=${page#"$stage"/share/man/}
    warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || fail "$name: man failed: $warnings"
    [[ -z "$warnings" ]] || fail "$name: $warnings"
    warnings=$(mandoc -Tlint "$page" 2>&1) || [[ -n "$warnings" ]] || fail "$name: mandoc failed"
    [[ -z "$warnings" ]] || fail "$name: $warnings"
done

for program in "$stage"/bin/* "$stage"/sbin/*; do
    [[ -e "$program" ]] || continue
    name=${program##*/}
    page=$(ls "$stage"/share/man/man[18]/"$name".[18].gz 2>/dev/null) || fail "$name has no manual page"
    text=$(MANWIDTH=200 man -E ascii -l "$page" 2>/dev/null)
    help=$("$program" --help) || fail "$name --help failed"
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        # An entry starts a line: "--log file", "-h, --help".
        grep -qE -- "^ +(-[^ ]+, )*$option( |,|\$)" <<<"$text" || fail "${page##*/} has no entry for $option"
    done
done

echo "man pages: 1 passed, 0 failed"
