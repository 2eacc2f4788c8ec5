#!/usr/bin/env bash
# vantrel16-board refuses to run when it cannot watch for its stop signals: it would otherwise
# block Ctrl-C and SIGTERM for good.
#   test_board_tool.sh TOOL NO_SIGNALFD_LIBRARY
set -uo pipefail
tool=$1
no_signalfd=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

said=$(ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" LD_PRELOAD="$no_signalfd" timeout 20 "$tool" 2>&1 >/dev/null)
status=$?
[[ $status -eq 1 ]] || fail "exit status $status when signalfd fails: $said"
grep -q "cannot watch for stop signals" <<<"$said" || fail "unexpected message: $said"
echo "board tool: 1 passed, 0 failed"
