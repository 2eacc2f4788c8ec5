#!/usr/bin/env bash
# Writes the Debian changelog of a native package from the project's git history, plain and
# compressed as Debian wants it (OUT_DIR/changelog, OUT_DIR/changelog.gz):
#   debian-changelog.sh SOURCE_DIR PACKAGE VERSION MAINTAINER OUT_DIR
# Each release tag vX.Y.Z older than VERSION closes an entry listing the subjects of its
# commits; the commits after the newest of them make the entry of VERSION. Without the
# history (no git, a source tarball) there is one entry for VERSION.
set -euo pipefail
src=$1 package=$2 version=$3 maintainer=$4 out=$5

git=(git -C "$src")

have_history() {
    local top
    top=$("${git[@]}" rev-parse --show-toplevel 2>/dev/null) || return 1
    # A source tree unpacked inside some other repository must not take that one's history.
    [[ "$top" == "$(cd "$src" && pwd -P)" ]] && "${git[@]}" rev-parse --verify -q HEAD >/dev/null
}

# Whether version $1 comes before version $2.
older() { [[ "$1" != "$2" && "$(printf '%s\n%s\n' "$1" "$2" | sort -V | head -n1)" == "$1" ]]; }

# One entry; its change lines come on standard input.
entry() {
    local entry_version=$1 epoch=$2
    printf '%s (%s) unstable; urgency=medium\n\n' "$package" "$entry_version"
    cat
    printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$epoch")"
}

# The subjects of the commits in a range, oldest first, wrapped within Debian's 80 columns.
changes() {
    local subjects
    subjects=$("${git[@]}" log --no-merges --reverse --format=%s "$1")
    [[ -n "$subjects" ]] || subjects="Release $2."
    while IFS= read -r subject; do
        fold -s -w 74 <<<"$subject" | sed -e 's/ *$//' -e '1s/^/  * /' -e '1!s/^/    /'
    done <<<"$subjects"
}

write() {
    if ! have_history; then
        printf '  * Release %s.\n' "$version" | entry "$version" "${SOURCE_DATE_EPOCH:-$(date +%s)}"
        return
    fi
    local releases=() tag
    while IFS= read -r tag; do
        older "${tag#v}" "$version" && releases+=("$tag")
    done < <("${git[@]}" tag --list 'v[0-9]*' --merged HEAD --sort=-version:refname)

    local upper=HEAD upper_version=$version lower range i
    for ((i = 0; i <= ${#releases[@]}; i++)); do
        lower=${releases[i]:-}
        range=${lower:+$lower..}$upper
        ((i == 0)) || echo
        changes "$range" "$upper_version" |
            entry "$upper_version" "$("${git[@]}" log -1 --format=%ct "$upper")"
        upper=$lower upper_version=${lower#v}
    done
}

mkdir -p "$out"
write >"$out/changelog.new"
# Leaves an unchanged changelog alone, so that nothing downstream is redone on every build.
if cmp -s "$out/changelog.new" "$out/changelog" && [[ -f "$out/changelog.gz" ]]; then
    rm "$out/changelog.new"
else
    mv "$out/changelog.new" "$out/changelog"
    gzip -9nkf "$out/changelog"
fi
