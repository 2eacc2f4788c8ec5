#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the Windows cross build (the core,
# vantrel16ctl.exe, the window with Qt cross-built once per machine, the setup program) under
# Wine, then the whole suite again under the address/undefined-behaviour and the thread
# sanitizers; the benchmarks are built (not run), and each fuzz target runs for a bounded time.
# Pass --quick to run the normal build's tests only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

run_suite() {
    local preset=$1
    echo "==== $preset ===="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
}

run_suite default
[[ "${1:-}" == "--quick" ]] && exit 0
run_suite windows
run_suite asan
run_suite tsan

# The benchmarks are built, never run here (they measure; tests do not), so that they cannot break
# unseen.
echo "==== bench (build only) ===="
cmake --preset bench >/dev/null
cmake --build --preset bench

echo "==== fuzz ===="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers
ctest --preset fuzz
