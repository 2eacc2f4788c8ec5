#!/usr/bin/env bash
# The bash completion of vantrel16ctl offers what the command line takes at each place.
#   ctl_completion.sh COMPLETION_FILE
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
source /usr/share/bash-completion/bash_completion || fail "bash-completion is not installed"
source "$1"

# completes WORD... : what the completion offers for the last word of the line.
completes() {
    COMP_WORDS=(vantrel16ctl "$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vantrel16ctl
    echo "${COMPREPLY[*]}"
}
expect() {
    local want=$1; shift
    local got
    got=$(completes "$@")
    [[ $got == "$want" ]] || fail "'$*' completes to '$got', not '$want'"
}

expect "toggle timer" t
expect "load start elapsed stop run" timer ""
expect "1 10 11 12 13 14 15 16" on 1
expect "--ms" pulse 3 --m
expect "--all" list --a
expect "3=on 3=off" set 1=on 3=
echo "completion: 1 passed, 0 failed"
