#!/usr/bin/env bash
# wine_vm_check.sh WINDOWS_BUILD SOURCE BOARD_TOOL WINE_RUN [WINDOW_STAGE OFFSCREEN_DLL CHECK_EXE]:
# vantrel16ctl.exe, and the window when it is built, under Wine in the kernel test's VM, against
# the uhid board that Wine's HID bus reads through hidraw: hidapi's Windows backend from the
# device list to the board's reports. BOARD_TOOL is the Linux build's vantrel16-board; the window
# comes as its staged folder (program, DLLs, plugins), Qt's offscreen platform plugin, and
# window_board_check.exe.
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
board=$3
run=$4
[[ -x $board ]] || { echo "wine_vm_check.sh: no $board; build the default preset first" >&2; exit 1; }
work=$build/wine-vm
mkdir -p "$work"
cp "$board" "$work/vantrel16-board"
cp "$build/cli/vantrel16ctl.exe" "$work/"
rm -rf "$work/window"
if [[ $# -ge 7 ]]; then
    mkdir -p "$work/window"
    cp "$5"/*.dll "$work/window/"
    cp -r "$5/platforms" "$5/styles" "$work/window/"
    cp "$6" "$work/window/platforms/"
    cp "$7" "$work/window/"
fi

# The guest's prefix: the build's own, its files linked rather than copied, with a registry of
# its own in which Wine's HID bus reads hidraw without udevd (the VM has none) and the SDL bus
# stays off (Wine 8 starts the hidraw bus only then). Services get time to start under emulation.
"$run" "$work/vantrel16ctl.exe" --version >/dev/null
prefix=$work/prefix
if [[ ! -f $prefix/.vantrel-ready ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    cp -rs "$build/wine-prefix/." "$prefix/"
    for file in system.reg user.reg userdef.reg .update-timestamp; do
        rm -f "$prefix/$file"
        cp "$build/wine-prefix/$file" "$prefix/"
    done
    rm -rf "$prefix/dosdevices" "$prefix/.vantrel-ready"
    cp -a "$build/wine-prefix/dosdevices" "$prefix/"
    reg() { WINEPREFIX=$prefix WINEDEBUG=-all /usr/lib/wine/wine64 reg add "$@" /f >/dev/null; }
    reg 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD /d 0
    reg 'HKLM\System\CurrentControlSet\Services\winebus' /v DisableUdevd /t REG_DWORD /d 1
    reg 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_DWORD /d 300000
    WINEPREFIX=$prefix /usr/lib/wine/wineserver --wait
    touch "$prefix/.vantrel-ready"
fi

# Wine and Qt start slowly under full emulation: the window adds minutes.
export VANTREL_VM_TIMEOUT=900
exec bash "$source/tests/kernel/run_vm_test.sh" "$build" "$source" "$work/vm" "$source/tests/windows/wine_vm_guest.sh"
