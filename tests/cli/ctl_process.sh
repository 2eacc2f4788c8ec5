#!/usr/bin/env bash
# The installed kind of vantrel16ctl, as a shell runs it: version, JSON on standard output only,
# exit statuses, and a pulse cut short by SIGTERM that still ends with its output off.
#   ctl_process.sh VANTREL16CTL
set -uo pipefail
ctl=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

"$ctl" --version | grep -qE '^vantrel16ctl [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"

out=$(VANTREL16_SIMULATE=0 "$ctl" --json list 2>/dev/null) || fail "list with no board: exit $?"
[[ $out == "[]" ]] || fail "list with no board printed: $out"

VANTREL16_SIMULATE=0 "$ctl" on 1 2>/dev/null
[[ $? -eq 3 ]] || fail "on 1 with no board did not exit 3"

out=$(VANTREL16_SIMULATE=1 "$ctl" --json on 17 2>/dev/null)
[[ $? -eq 2 ]] || fail "on 17 did not exit 2"
[[ $out == '{"error": {"code": "usage", '* ]] || fail "a usage error printed: $out"

VANTREL16_SIMULATE=1 "$ctl" on 5 || fail "on 5 against a virtual board: exit $?"

# Output that cannot be written is a failure, not an empty success.
VANTREL16_SIMULATE=0 "$ctl" --json list >/dev/full 2>/dev/null
[[ $? -eq 1 ]] || fail "list into a full disk did not exit 1"

# A pulse an hour long ends at SIGTERM, switching its output off, with the signal's status.
said=$(mktemp)
trap 'rm -f "$said"' EXIT
VANTREL16_SIMULATE=1 "$ctl" pulse 5 --ms 3600000 2>"$said" &
pid=$!
# Until it catches SIGTERM (bit 15 of the caught signals), so that the signal meets its handler.
for _ in $(seq 600); do
    caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    [[ -n $caught ]] && (( 0x$caught & 0x4000 )) && break
    sleep 0.05
done
kill -TERM "$pid"
wait "$pid"
status=$?
[[ $status -eq 143 ]] || fail "pulse ended by SIGTERM exited $status"
grep -q "interrupted; output 5 switched off again" "$said" || fail "pulse said: $(cat "$said")"
echo "vantrel16ctl process: 1 passed, 0 failed"
