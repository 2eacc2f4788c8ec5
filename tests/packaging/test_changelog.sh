#!/usr/bin/env bash
# The Debian changelog made from a small git history: release tags before the version being
# built close entries, newer tags do not, subjects wrap within 80 columns, and dpkg reads the
# result without a complaint. Without the history there is one entry.
#   test_changelog.sh GENERATOR
set -euo pipefail
generator=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
maintainer="Vantrel 16 developers <vantrel16@vantrel.org>"

repo=$work/repo
git init -q "$repo"
commit() {
    GIT_COMMITTER_DATE="@$2 +0000" git -C "$repo" -c user.name=Dev -c user.email=dev@example.org -c commit.gpgsign=false \
        commit -q --allow-empty -m "$1"
}
commit "First steps" 1700000000
commit "The first release" 1700000100
git -C "$repo" tag v0.0.9
long="Remove duplicate paths in one place; long enough a subject to need a second line, or a third"
commit "$long" 1700000200
git -C "$repo" tag v0.1.0
commit "Later work on the same version" 1700000300

# Reads entry $1 (0 is the newest) of changelog $2, failing on anything dpkg finds to say.
field() {
    dpkg-parsechangelog -l "$2" --offset "$1" --count 1 -S "$3" 2>"$work/dpkg.err"
    [[ ! -s "$work/dpkg.err" ]] || fail "dpkg-parsechangelog: $(cat "$work/dpkg.err")"
}

bash "$generator" "$repo" vantrel16 0.1.0 "$maintainer" "$work/out"
changelog=$work/out/changelog
zcmp "$work/out/changelog.gz" "$changelog" || fail "changelog.gz is not the changelog"
[[ "$(field 0 "$changelog" Source) $(field 0 "$changelog" Version)" == "vantrel16 0.1.0" ]] ||
    fail "the newest entry is not vantrel16 0.1.0: $(cat "$changelog")"
[[ "$(field 0 "$changelog" Maintainer)" == "$maintainer" ]] || fail "the newest entry is not signed by the maintainer"
[[ "$(field 0 "$changelog" Timestamp)" == 1700000300 ]] || fail "the newest entry is not dated by its last commit"
[[ "$(field 1 "$changelog" Version)" == 0.0.9 && "$(field 1 "$changelog" Timestamp)" == 1700000100 ]] ||
    fail "the second entry is not release 0.0.9: $(cat "$changelog")"
[[ -z "$(field 2 "$changelog" Version)" ]] || fail "more than two entries: $(cat "$changelog")"
newest=$(field 0 "$changelog" Changes)
oldest=$(field 1 "$changelog" Changes)
[[ "$(tr -s ' \n' '  ' <<<"$newest")" == *"* $long * Later work on the same version"* ]] ||
    fail "the newest entry does not list its commits, oldest first: $newest"
[[ "$oldest" == *"* First steps"*"* The first release"* && "$oldest" != *Later* ]] ||
    fail "the second entry does not list exactly its own commits: $oldest"
! grep -n '^  .\{79\}' "$changelog" || fail "the lines above are longer than 80 columns"

# A source tree without its history, even inside another repository, gets one entry.
mkdir "$repo/unpacked"
SOURCE_DATE_EPOCH=1700000400 bash "$generator" "$repo/unpacked" vantrel16 0.1.0 "$maintainer" "$work/plain"
[[ "$(field 0 "$work/plain/changelog" Version) $(field 0 "$work/plain/changelog" Timestamp)" == "0.1.0 1700000400" &&
   -z "$(field 1 "$work/plain/changelog" Version)" ]] || fail "without history: $(cat "$work/plain/changelog")"

echo "changelog: 1 passed, 0 failed"
