#!/usr/bin/env bash
# The command-line tool against a bare hidapi program, on a real kernel's hidraw: Debian's kernel
# in qemu with the uhid board (the kernel test's VM), built with the bench preset.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target vantrel16ctl vantrel16-board bare_hidapi_on
bash tests/kernel/run_vm_test.sh build/bench . build/bench/vm bench/vm_ctl_bench.sh | grep '^bench:'
