#!/usr/bin/env bash
# The web panel in a real browser: Debian's Chromium, driven by playwright-core, against
# vantrel16d with a virtual board, served once without a token and once with one.
#   panel_browser.sh VANTREL16D                the checks (panel_test.mjs)
#   panel_browser.sh VANTREL16D --shots DIR    the README's screenshots instead (panel_shots.mjs)
set -euo pipefail
daemon=$1
mode=${2:-}
shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -x /usr/bin/chromium ]] || fail "Debian's chromium is missing: run scripts/install-deps.sh"

# playwright-core, as the lock file pins it; installed again only when the lock file changed.
if [[ ! "$here/node_modules/.package-lock.json" -nt "$here/package-lock.json" ]]; then
    (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) || fail "npm ci failed"
fi

work=$(mktemp -d)
services=()
cleanup() {
    for pid in "${services[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the service with N virtual boards on a free loopback port, with more of the config;
# sets `url` to its address. A port another program took first is given up for the next one.
start_service() {
    local name=$1 config=$2 boards=$3
    mkdir -p "$work/$name/state"
    for _ in $(seq 20); do
        local port=$((20000 + RANDOM % 40000))
        printf '[http]\nlisten = 127.0.0.1:%s\n%s\n' "$port" "$config" >"$work/$name/d.conf"
        STATE_DIRECTORY="$work/$name/state" "$daemon" --simulate "$boards" --config "$work/$name/d.conf" \
            >"$work/$name/log" 2>&1 &
        local pid=$!
        # Until it says where it listens, or ends. The bound only ends a run that hangs.
        for _ in $(seq 600); do
            if grep -q "web panel on" "$work/$name/log"; then
                services+=("$pid")
                url="http://127.0.0.1:$port/"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        grep -q "cannot listen" "$work/$name/log" || { cat "$work/$name/log" >&2; fail "vantrel16d ($name) did not start"; }
    done
    fail "no free port for vantrel16d ($name)"
}

if [[ $mode == --shots ]]; then
    start_service shots "$(printf '[board SIM0001]\nname = Стенд насосов\noutput1 = Насос 1\noutput2 = Насос 2\noutput3 = Клапан\noutput4 = Вентилятор\ninput1 = Давление\ninput2 = Уровень\n')" 2
    node "$here/panel_shots.mjs" "$url" "$shots"
    exit 0
fi

start_service plain "$(printf '[board SIM0001]\noutput5 = Насос\n')" 1
plain=$url
head -c 24 /dev/urandom | base64 | tr '+/' '-_' >"$work/token"
start_service guarded "token_file = $work/token" 1
PANEL_TOKEN=$(cat "$work/token") PANEL_SERVICE_PID=${services[0]} node "$here/panel_test.mjs" "$plain" "$url"
