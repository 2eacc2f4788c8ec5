#!/usr/bin/env bash
# fetch-debian-source.sh PACKAGE VERSION DIR: unpacks Debian's source package PACKAGE=VERSION
# into DIR, fetched through the archives this machine's apt is configured with. Nothing of apt's own state
# changes: a throw-away configuration carries the machine's entries as source entries, with its
# own lists and cache.
#
# Trust runs along apt's chain: the archive's signed Release file vouches for the Sources index,
# the index for the .dsc and the tarballs (checked here again, explicitly, against the hashes apt
# prints from the index), and dpkg-source checks the tarballs against the .dsc on unpacking.
set -euo pipefail
package=$1
version=$2
dir=$3

[[ -f "$dir/.vantrel-unpacked" && $(cat "$dir/.vantrel-unpacked") == "$package $version" ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
touch "$work/sources.list"

# One-line entries: every "deb" line again as "deb-src". Files apt would not read are skipped too.
oneline() { sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$1"; }
# deb822 entries: the same stanzas with source indexes only; disabled ones stay disabled.
deb822() { sed -E 's/^Types:.*$/Types: deb-src/I' "$1"; }

list=$(apt-config shell f Dir::Etc::sourcelist/f | sed -nE "s/^f='(.*)'$/\1/p")
parts=$(apt-config shell p Dir::Etc::sourceparts/d | sed -nE "s/^p='(.*)'$/\1/p")
[[ -f "$list" ]] && oneline "$list" >>"$work/sources.list"
for file in "$parts"/*.list; do
    [[ -f "$file" ]] && oneline "$file" >"$work/sources.list.d/$(basename "$file")"
done
for file in "$parts"/*.sources; do
    [[ -f "$file" ]] && deb822 "$file" >"$work/sources.list.d/$(basename "$file")"
done

apt=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=$work/sources.list.d"
     -o "Dir::State::lists=$work/lists" -o "Dir::Cache=$work/cache" -o "Dir::Cache::pkgcache="
     -o "Dir::Cache::srcpkgcache=" -qq)
# As root apt downloads as its own user, who may not enter our private folder.
[[ $(id -u) -eq 0 ]] && apt+=(-o "APT::Sandbox::User=root")

# An archive without source indexes makes update complain; whether the source was found
# is what counts.
apt-get "${apt[@]}" update >"$work/update.log" 2>&1 || true
if ! apt-get "${apt[@]}" --print-uris source "$package=$version" >"$work/uris" 2>"$work/source.log" \
        || ! grep -q '\.dsc' "$work/uris"; then
    echo "$package $version: no source package in the configured archives" >&2
    cat "$work/update.log" "$work/source.log" >&2
    exit 1
fi
(cd "$work/download" && apt-get "${apt[@]}" source --download-only "$package=$version" >/dev/null)

# Lines read: 'URI' FILE SIZE SHA256:HASH
while read -r _ file size hash; do
    algorithm=${hash%%:*}
    case "$algorithm" in SHA256 | SHA512) ;; *) echo "$package: no strong hash for $file ($hash)" >&2; exit 1 ;; esac
    [[ $(stat -c %s "$work/download/$file") == "$size" ]] || { echo "$package: $file has the wrong size" >&2; exit 1; }
    echo "${hash#*:}  $work/download/$file" | "${algorithm,,}sum" --check --quiet - \
        || { echo "$package: $file does not match the archive's index" >&2; exit 1; }
done <"$work/uris"

rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
dpkg-source --require-strong-checksums -x "$work/download/"*.dsc "$work/unpacked" >"$work/unpack.log" 2>&1 \
    || { cat "$work/unpack.log" >&2; exit 1; }
mv "$work/unpacked" "$dir"
echo "$package $version" >"$dir/.vantrel-unpacked"
echo "$package $version: source unpacked into $dir"
