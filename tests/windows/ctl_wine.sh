#!/usr/bin/env bash
# vantrel16ctl.exe as a Windows user gets it, run under Wine: nothing but DLLs that come with
# Windows, its version, the HID devices Wine has but no board (JSON and exit status), and a
# virtual board switched and read.
#   ctl_wine.sh VANTREL16CTL.EXE WINE-RUN OBJDUMP
set -uo pipefail
exe=$1
run=$2
objdump=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
# The console's line ends are CR LF.
ctl() { "$run" "$exe" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }

imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}')
[[ -n $imports ]] || fail "no imports read from $exe"
for dll in $imports; do
    case $dll in
        kernel32.dll | msvcrt.dll | setupapi.dll | cfgmgr32.dll | hid.dll | advapi32.dll | user32.dll) ;;
        *) fail "imports $dll, which does not come with Windows" ;;
    esac
done

unset VANTREL16_SIMULATE VANTREL16_DEVICE
out=$(ctl --version) || fail "--version: exit $?"
[[ $out =~ ^vantrel16ctl\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $out"

# hidapi really looks: it finds the HID mouse and keyboard that Wine itself provides.
out=$(ctl --json list --all) || fail "list --all: exit $?"
[[ $out == *'"product": "Wine HID keyboard", "vid": "845E"'* ]] || fail "list --all found no HID device: $out"
out=$(ctl --json list) || fail "list with no board: exit $?"
[[ $out == "[]" ]] || fail "list with no board printed: $out"

said=$(mktemp)
trap 'rm -f "$said"' EXIT
ctl on 1 2>"$said"
status=$?
[[ $status -eq 3 ]] || fail "on 1 with no board exited $status"
[[ $(tr -d '\r' <"$said") == "vantrel16ctl: no board found" ]] || fail "on 1 with no board said: $(cat "$said")"

export VANTREL16_SIMULATE=1
ctl on 5 || fail "on 5 against a virtual board: exit $?"
out=$(ctl --json status) || fail "status of a virtual board: exit $?"
[[ $out == '{"id": "SIM0001", "path": "virtual:0", '*'"outputs_mask": 0, "inputs_mask": 0}' ]] \
    || fail "status of a virtual board printed: $out"
echo "vantrel16ctl.exe under Wine: 1 passed, 0 failed"
