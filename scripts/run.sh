#!/usr/bin/env bash
# Builds the program and starts it with one virtual board attached (no hardware needed).
# Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: starting under a virtual X server (xvfb-run)." >&2
    exec xvfb-run -a build/default/app/vantrel16 --simulate "$@"
fi
exec build/default/app/vantrel16 --simulate "$@"
