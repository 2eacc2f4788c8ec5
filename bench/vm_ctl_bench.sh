#!/usr/bin/env bash
# Runs inside the kernel test VM (bench/run_vm_bench.sh starts it): vantrel16ctl against a bare
# hidapi program on the same uhid board through hidraw, alternated in one run, and how long
# `vantrel16ctl status` takes beside the board's status interval.
#   vm_ctl_bench.sh BUILD_DIR SOURCE_DIR RESULTS_DIR
set -uo pipefail
build=$1
ctl=$build/cli/vantrel16ctl
bare=$build/bench/bare_hidapi_on
export HOME=/tmp

"$build/sim/vantrel16-board" >/dev/null &
board=$!
trap 'kill $board 2>/dev/null' EXIT
for _ in $(seq 300); do "$ctl" list 2>/dev/null | grep -q Vantrel && break; sleep 0.1; done

ms() { local start end; start=$(date +%s%N); "$@" >/dev/null 2>&1; end=$(date +%s%N); echo $(( (end - start) / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)] / 1000}'; }
ctl_on=(); bare_on=(); status=(); version=()
for _ in $(seq 41); do
    ctl_on+=("$(ms "$ctl" on 5)")
    bare_on+=("$(ms "$bare")")
    status+=("$(ms "$ctl" status)")
    version+=("$(ms "$ctl" --version)")
done
c=$(printf '%s\n' "${ctl_on[@]}" | median)
b=$(printf '%s\n' "${bare_on[@]}" | median)
echo "bench: vantrel16ctl on 5: $c ms; bare hidapi program: $b ms; ratio $(awk -v a="$c" -v b="$b" 'BEGIN {printf "%.2f", a / b}') (median of 41, alternated, emulated CPU)"
echo "bench: vantrel16ctl status: $(printf '%s\n' "${status[@]}" | median) ms; its own start-up (--version): $(printf '%s\n' "${version[@]}" | median) ms; the board reports every 100 ms"
