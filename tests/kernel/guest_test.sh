#!/usr/bin/env bash
# Runs inside the test VM, chrooted into the host's root: the controller, vantrel16ctl and the
# Python module against the uhid board, then the whole program clicked under Xvfb without --simulate.
#   guest_test.sh BUILD_DIR SOURCE_DIR RESULTS_DIR
set -euo pipefail
build=$1
source=$2
results=$3
mkdir -p -m 700 /tmp/runtime
export HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime LANG=C.UTF-8

echo "== controller against the kernel =="
export VANTREL_BOARD_TOOL=$build/sim/vantrel16-board
export VANTREL_BOARD_LOG=/tmp/board.log
"$build/tests/kernel/kernel_hid_check"

echo "== vantrel16ctl against the kernel =="
bash "$source/tests/kernel/ctl_check.sh" "$build"

echo "== vantrel16d against the kernel =="
bash "$source/tests/kernel/service_check.sh" "$build"

echo "== the Python module against the kernel =="
python3 "$source/tests/kernel/python_check.py" "$build"

echo "== the whole program against the uhid board =="
"$build/sim/vantrel16-board" --log /tmp/board-e2e.log &
board=$!
trap 'kill $board 2>/dev/null || true' EXIT
VANTREL_E2E_ARGS="" bash "$source/tests/e2e/whole_program.sh" "$build/app/vantrel16" "$results/shots"
