#!/usr/bin/env bash
# Runs inside the test VM, chrooted into the host's root: vantrel16ctl.exe, and the window when
# its files are there, under Wine against the uhid board.
#   wine_vm_guest.sh WINDOWS_BUILD SOURCE_DIR RESULTS_DIR
set -uo pipefail
work=$1/wine-vm
fail() { echo "FAIL: vantrel16ctl.exe: $*" >&2; exit 1; }
# Bounds only end a hang: Wine starts slowly under full emulation on a machine that may be busy.
eventually() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 1
    done
    return 1
}
export HOME=/tmp LANG=C.UTF-8

"$work/vantrel16-board" --log /tmp/board.log >/dev/null &
board=$!
trap 'kill $board 2>/dev/null || true' EXIT
board_node() { grep -ls "HID_ID=0003:00000838:00000538" /sys/class/hidraw/*/device/uevent >/dev/null; }
eventually board_node || fail "the uhid board never appeared"

# A prefix of the guest's own; PE images from the 9p share do not load, so the program is copied.
mkdir -p /tmp/prefix
cp -rs "$work/prefix/." /tmp/prefix/
for file in system.reg user.reg userdef.reg .update-timestamp; do
    rm -f "/tmp/prefix/$file"
    cp "$work/prefix/$file" /tmp/prefix/
done
rm -rf /tmp/prefix/dosdevices && cp -a "$work/prefix/dosdevices" /tmp/prefix/
cp "$work/vantrel16ctl.exe" /tmp/
export WINEPREFIX=/tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=/usr/lib/wine/wine64

# Wine's services start once, their output away from the pipes below, which they would keep open.
echo "== Wine starts (${SECONDS}s)"
timeout 300 "$wine" wineboot </dev/null >/tmp/wineboot.log 2>&1 || fail "wineboot: $(cat /tmp/wineboot.log)"
ctl() { timeout 120 "$wine" /tmp/vantrel16ctl.exe "$@" </dev/null 2>>/tmp/ctl.err | tr -d '\r'; return "${PIPESTATUS[0]}"; }

echo "== vantrel16ctl.exe list (${SECONDS}s)"
# Wine's HID bus adds the board once its hidraw thread has run.
listed() { [[ $(ctl --json list) == '[{"id": "UHID-0001", "path": "\\\\?\\hid#vid_0838&pid_0538#'* ]]; }
eventually listed || fail "list never showed the board: $(ctl --json list --all) $(cat /tmp/ctl.err)"

echo "== vantrel16ctl.exe on 5, status (${SECONDS}s)"
ctl on 5 || fail "on 5: exit $?: $(cat /tmp/ctl.err)"
grep -q "^02 00 10 " /tmp/board.log || fail "the board never got the command: $(cat /tmp/board.log)"
out=$(ctl --json status) || fail "status: exit $?: $(cat /tmp/ctl.err)"
[[ $out == *'"outputs_mask": 16, "inputs_mask": 16}' ]] || fail "status printed: $out"
echo "vantrel16ctl.exe under Wine against the uhid board: on 5, status: PASS (${SECONDS}s)"

[[ -d $work/window ]] || exit 0
echo "== the window: output 5 clicked (${SECONDS}s)"
ctl off 5 || fail "off 5: exit $?: $(cat /tmp/ctl.err)"
before=$(grep -c "^02 00 10 " /tmp/board.log)
cp -r "$work/window" /tmp/window
timeout 400 "$wine" /tmp/window/window_board_check.exe -platform offscreen </dev/null >/tmp/window.log 2>/tmp/window.err
status=$?
tr -d '\r' </tmp/window.log
[[ $status -eq 0 ]] || { echo "FAIL: the window (exit $status): $(tail -5 /tmp/window.err)" >&2; exit 1; }
(( $(grep -c "^02 00 10 " /tmp/board.log) > before )) || { echo "FAIL: the board never got the window's command" >&2; exit 1; }
echo "the window (vantrel16.exe's) under Wine against the uhid board: output 5 clicked, input lamp 5 lit: PASS (${SECONDS}s)"
