#!/usr/bin/env bash
# Installs into a staging folder and builds the .deb, then checks what lands where and that the
# desktop files pass their validators.
#   test_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
stage=$work/stage/usr
for file in bin/vantrel16 lib/udev/rules.d/70-vantrel16.rules share/applications/vantrel16.desktop \
            share/icons/hicolor/scalable/apps/vantrel16.svg share/metainfo/org.vantrel.vantrel16.metainfo.xml; do
    [[ -f "$stage/$file" ]] || fail "$file was not installed"
done
[[ -x "$stage/bin/vantrel16" ]] || fail "the program is not executable"

rule=$stage/lib/udev/rules.d/70-vantrel16.rules
# Every rule gives the board to the seat and to the group, read and write.
while read -r line; do
    for part in 'SUBSYSTEM=="hidraw"' 'GROUP="vantrel16"' 'MODE="0660"' 'TAG+="uaccess"'; do
        [[ $line == *"$part"* ]] || fail "a udev rule lacks $part: $line"
    done
done < <(grep -v '^#' "$rule" | grep .)
grep -q 'ATTRS{idVendor}=="0838", ATTRS{idProduct}=="0538"' "$rule" || fail "no udev rule for the board's IDs"
# The product-string rule's pattern, tried on names as boards report them (udev globs like the shell).
pattern=$(sed -n 's/.*ATTRS{product}=="\([^"]*\)".*/\1/p' "$rule")
[[ -n $pattern ]] || fail "no udev rule for the board's product string"
for name in "Vantrel 16" "VANTREL 16" "vantrel 16" "vAnTrEl 16"; do
    # shellcheck disable=SC2053
    [[ $name == $pattern ]] || fail "the udev rule misses a board named '$name'"
done
for name in "Vantrel 160" "Vantrel16" "My Vantrel 16"; do
    # shellcheck disable=SC2053
    [[ $name != $pattern ]] || fail "the udev rule takes '$name' for a board"
done

desktop-file-validate "$stage/share/applications/vantrel16.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$stage/share/metainfo/org.vantrel.vantrel16.metainfo.xml" >/dev/null ||
    fail "metainfo: $(appstreamcli validate --no-net "$stage/share/metainfo/org.vantrel.vantrel16.metainfo.xml")"

# The package's copyright file and the AppStream metadata name the same licence.
license=$(sed -n '/^Files: \*$/,/^$/s/^License: //p' "$stage/share/doc/vantrel16/copyright")
grep -q "<project_license>$license</project_license>" "$stage/share/metainfo/org.vantrel.vantrel16.metainfo.xml" ||
    fail "the copyright file's licence ($license) is not the one in the AppStream metadata"

# Elsewhere than /usr the rule goes where udev still reads it.
DESTDIR="$work/local" cmake --install "$build" --prefix /usr/local >/dev/null
[[ -f "$work/local/etc/udev/rules.d/70-vantrel16.rules" ]] || fail "a /usr/local install left out the udev rule"

# The package: contents, dependencies, the post-install step, and a program that runs.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/vantrel16_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/vantrel16 usr/lib/udev/rules.d/70-vantrel16.rules usr/share/applications/vantrel16.desktop; do
    grep -q "\./$file\$" <<<"$contents" || fail "$file is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libhidapi-hidraw0 libudev1 qt6-qpa-plugins; do
    grep -q "$needed" <<<"$depends" || fail "the package does not depend on $needed"
done
dpkg-deb -e "$deb" "$work/control"
grep -q "udevadm control --reload-rules" "$work/control/postinst" || fail "postinst does not reload udev rules"
grep -q "addgroup --system vantrel16" "$work/control/postinst" || fail "postinst does not create the group vantrel16"
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/vantrel16" --version | grep -q '^vantrel16 ' || fail "the packaged program does not start"

echo "install: 1 passed, 0 failed"
