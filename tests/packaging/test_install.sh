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

# The packages: each program in its own, with what it needs and nothing it does not.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
# package_has PACKAGE FILE...: the package holds each file.
package_has() {
    local deb contents
    deb=$(ls "$work"/deb/"$1"_*.deb) || fail "no package $1"
    contents=$(dpkg-deb -c "$deb")
    shift
    for file in "$@"; do
        grep -q "\./$file\$" <<<"$contents" || fail "$file is not in ${deb##*/}"
    done
}
depends() { dpkg-deb -f "$(ls "$work"/deb/"$1"_*.deb)" Depends; }
package_has vantrel16-common usr/lib/udev/rules.d/70-vantrel16.rules
package_has vantrel16 usr/bin/vantrel16 usr/bin/vantrel16-board usr/share/applications/vantrel16.desktop
package_has vantrel16ctl usr/bin/vantrel16ctl usr/share/bash-completion/completions/vantrel16ctl
package_has vantrel16d usr/sbin/vantrel16d usr/lib/systemd/system/vantrel16d.service etc/vantrel16/vantrel16d.conf
for needed in vantrel16-common libqt6widgets6 libhidapi-hidraw0 qt6-qpa-plugins; do
    grep -q "$needed" <<<"$(depends vantrel16)" || fail "vantrel16 does not depend on $needed"
done
# The command-line tool starts as fast as a bare hidapi program: no Qt.
[[ "$(depends vantrel16ctl)" != *libqt6* ]] || fail "vantrel16ctl depends on Qt: $(depends vantrel16ctl)"
grep -q libmosquitto1 <<<"$(depends vantrel16d)" || fail "vantrel16d does not depend on libmosquitto1"
dpkg-deb -e "$(ls "$work"/deb/vantrel16-common_*.deb)" "$work/control"
grep -q "udevadm control --reload-rules" "$work/control/postinst" || fail "postinst does not reload udev rules"
grep -q "addgroup --system vantrel16" "$work/control/postinst" || fail "postinst does not create the group vantrel16"
dpkg-deb -e "$(ls "$work"/deb/vantrel16d_*.deb)" "$work/daemon-control"
grep -qx "/etc/vantrel16/vantrel16d.conf" "$work/daemon-control/conffiles" || fail "the service's configuration is no conffile"
for deb in "$work"/deb/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done
"$work/root/usr/bin/vantrel16" --version | grep -q '^vantrel16 ' || fail "the packaged program does not start"
"$work/root/usr/bin/vantrel16ctl" --version | grep -q '^vantrel16ctl ' || fail "the packaged command-line tool does not start"
"$work/root/usr/sbin/vantrel16d" --version | grep -q '^vantrel16d ' || fail "the packaged service does not start"

echo "install: 1 passed, 0 failed"
