#!/usr/bin/env bash
# The zip for Windows users as cpack makes it: one folder with the program, its manual as text
# and the README, both with Windows line ends, and the program in it runs.
#   zip_check.sh BUILD_DIR WINE-RUN
set -uo pipefail
build=$1
run=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
zips=("$work/out"/vantrel16ctl-*-windows-x64.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || fail "no single zip in $(ls "$work/out")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "${zips[0]}") || fail "unpacking $(basename "${zips[0]}")"
folder=$work/unpacked/$(basename "${zips[0]}" .zip)
listing=$(cd "$folder" && find . -type f | sort | tr '\n' ' ')
[[ $listing == "./README.txt ./vantrel16ctl.exe ./vantrel16ctl.txt " ]] || fail "the zip holds: $listing"

for text in README.txt vantrel16ctl.txt; do
    lines=$(wc -l <"$folder/$text")
    [[ $(grep -c $'\r$' "$folder/$text") -eq $lines && $lines -gt 20 ]] || fail "$text: not CR LF text"
    LC_ALL=C grep -q '[^[:print:][:space:]]' "$folder/$text" && fail "$text: more than plain ASCII"
done
grep -q "vantrel16ctl - switch and read Vantrel 16" "$folder/vantrel16ctl.txt" || fail "vantrel16ctl.txt is not the manual"
grep -q "^Version [0-9.]*"$'\r'"$" "$folder/README.txt" || fail "README.txt has no version"

# Not in a build folder: the build's Wine prefix by name.
out=$(WINEPREFIX=$build/wine-prefix "$run" "$folder/vantrel16ctl.exe" --version | tr -d '\r')
[[ $out == "vantrel16ctl "* ]] || fail "the zip's vantrel16ctl.exe printed: $out"
echo "zip for Windows: 1 passed, 0 failed"
