#!/usr/bin/env bash
# Runs inside the test VM: vantrel16d bridges the uhid board, through the kernel's hidraw, to a
# mosquitto broker on the guest's loopback.
#   service_check.sh BUILD_DIR
set -uo pipefail
build=$1
fail() { echo "FAIL: service: $*" >&2; [[ -f /tmp/d.log ]] && cat /tmp/d.log >&2; exit 1; }
# The bound only ends a hang: the guest runs under full emulation on a machine that may be busy.
wait_for() {  # TOPIC PAYLOAD: until the broker holds PAYLOAD on TOPIC
    for _ in $(seq 120); do
        [[ $(mosquitto_sub -p 18831 -t "$1" -C 1 -W 1 2>/dev/null) == "$2" ]] && return 0
    done
    return 1
}

mkdir -p /tmp/state
printf 'listener 18831 127.0.0.1\nallow_anonymous true\n' >/tmp/mosquitto.conf
printf '[mqtt]\nurl = mqtt://127.0.0.1:18831\n[http]\nlisten = off\n' >/tmp/d.conf
: >/tmp/service-board.log
mosquitto -c /tmp/mosquitto.conf >/tmp/mosquitto.log 2>&1 &
broker=$!
"$build/sim/vantrel16-board" --log /tmp/service-board.log >/dev/null &
board=$!
STATE_DIRECTORY=/tmp/state "$build/service/vantrel16d" --config /tmp/d.conf >/tmp/d.log 2>&1 &
daemon=$!
trap 'kill $daemon $board $broker 2>/dev/null; wait 2>/dev/null' EXIT

wait_for vantrel16/UHID-0001/availability online || fail "the board is not online"
wait_for vantrel16/UHID-0001/output/5 OFF || fail "no state from the board's status reports"
mosquitto_pub -p 18831 -t vantrel16/UHID-0001/output/5/set -m ON
wait_for vantrel16/UHID-0001/output/5 ON || fail "output 5 did not come back on"
wait_for vantrel16/UHID-0001/input/5 ON || fail "input 5 did not follow through the loop-back"
grep -q '^02 00 10 00' /tmp/service-board.log || fail "the board did not get 02 00 10"
kill -TERM "$daemon"
wait "$daemon" || fail "vantrel16d ended with $? on SIGTERM"
echo "vantrel16d against hidraw: 1 passed, 0 failed"
