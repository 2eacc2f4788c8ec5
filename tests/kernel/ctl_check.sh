#!/usr/bin/env bash
# Runs inside the test VM: vantrel16ctl against the uhid board through the kernel's hidraw.
#   ctl_check.sh BUILD_DIR
set -uo pipefail
build=$1
ctl=$build/cli/vantrel16ctl
fail() { echo "FAIL: ctl: $*" >&2; exit 1; }
# Bounds only end a hang: the guest runs under full emulation on a machine that may be busy.
eventually() {
    for _ in $(seq 600); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

log=/tmp/ctl-board.log
: >"$log"
"$build/sim/vantrel16-board" --log "$log" >/dev/null &
board=$!
trap 'kill $board 2>/dev/null; wait 2>/dev/null' EXIT
listed() { "$ctl" --json list | grep -q '"board": true'; }
eventually listed || fail "the board was not listed"

list=$("$ctl" --json list)
for field in '"id": "UHID-0001"' '"serial": "UHID-0001"' '"port": ""' '"vid": "0838"' '"pid": "0538"' \
             '"product": "Vantrel 16"' '"access": "rw"'; do
    [[ $list == *"$field"* ]] || fail "list --json lacks $field: $list"
done

"$ctl" on 5 || fail "on 5 exited $?"
grep -q '^02 00 10 00' "$log" || fail "the board did not get 02 00 10: $(cat "$log")"
status=$("$ctl" --json status) || fail "status exited $?"
[[ $status == *'"outputs_mask": 16, "inputs_mask": 16'* ]] || fail "status: $status"

"$ctl" --json watch >/tmp/watch.out 2>/tmp/watch.err &
watch=$!
eventually grep -q '"outputs_mask": 16' /tmp/watch.out || fail "watch printed no first state"
"$ctl" off 5 || fail "off 5 exited $?"
eventually grep -q '"outputs_mask": 0' /tmp/watch.out || fail "watch missed the change: $(cat /tmp/watch.out)"
kill -INT "$watch"
wait "$watch" || fail "watch ended by Ctrl-C exited $?"
echo "vantrel16ctl against hidraw: 1 passed, 0 failed"
