#!/usr/bin/env bash
# Builds every package that cpack makes and runs Debian's checker on them: any error or warning
# fails. A tag that does not apply is overridden in the package's lintian overrides, each with
# a comment above it that says why.
#   test_lintian.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
debs=("$work"/deb/*.deb)
[[ -e "${debs[0]}" ]] || fail "cpack made no package"

for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/root"
done
for overrides in "$work"/root/usr/share/lintian/overrides/*; do
    [[ -e "$overrides" ]] || continue
    awk '!/^[[:space:]]*(#|$)/ && previous !~ /^[[:space:]]*#/ { print FILENAME ":" NR ": " $0; bad = 1 }
         { previous = $0 } END { exit bad }' "$overrides" || fail "overrides above without a comment why"
done

as_root=()
[[ $(id -u) -ne 0 ]] || as_root=(--allow-root)
lintian "${as_root[@]}" --fail-on error,warning "${debs[@]}" || fail "lintian: the tags above"

echo "lintian: ${#debs[@]} passed, 0 failed"
