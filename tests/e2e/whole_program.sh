#!/usr/bin/env bash
# The built program under a real X server with a virtual board: clicked at its controls'
# on-screen positions like a user would, and checked from screenshots.
#   whole_program.sh PROGRAM SHOT_DIR
set -euo pipefail
program=$1
shots=$2
mkdir -p "$shots"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Xvfb picks a free display itself and writes its number once it accepts clients. -noreset:
# by default it resets whenever its last client leaves.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$shots/display" >"$shots/xvfb.log" 2>&1 &
xvfb=$!
app=
cleanup() {
    [[ -n $app ]] && kill "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits for a command to succeed. The bound only ends a run that hangs: sanitizer builds and the
# emulated VM on a busy machine can be slow, and no check here judges speed.
eventually() {
    for _ in $(seq 600); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

eventually grep -q '^[0-9]' "$shots/display" || fail "Xvfb did not start: $(cat "$shots/xvfb.log")"
export DISPLAY=":$(head -n1 "$shots/display")"
# The program's arguments: a virtual board unless told otherwise (the VM test uses a real one).
read -r -a arguments <<<"${VANTREL_E2E_ARGS---simulate}"
"$program" "${arguments[@]}" &
app=$!
eventually xdotool search --name '^Vantrel 16$' || fail "main window did not appear; the X server said: $(cat "$shots/xvfb.log")"
window=$(xdotool search --name '^Vantrel 16$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"  # sets X and Y of the client area
origin_x=$X
origin_y=$Y

# Colour of one pixel of a fresh screenshot, as "r,g,b"; client coordinates.
pixel() {
    import -window root "$shots/current.png"
    convert "$shots/current.png" -crop "1x1+$((origin_x + $1))+$((origin_y + $2))" -depth 8 \
        -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' info:
}
pixel_is() { [[ "$(pixel "$1" "$2")" == "$3" ]]; }
click() {
    xdotool mousemove "$((origin_x + $1))" "$((origin_y + $2))" click 1
}

lit=255,0,0
dark=128,0,0
lime=0,255,0

# Centres of the controls, from the window's layout.
out5=(66 228)          # OutBtn5
out5_lamp=(46 228)     # the lamp on OutBtn5
in5=(276 227)          # InLed5
in6=(276 259)          # InLed6
reset=(68 376)         # ResetBtn
timer=(273 372)        # TimerBtn

eventually pixel_is "${in5[@]}" "$dark" || fail "input lamp 5 is not dark at start: $(pixel "${in5[@]}")"

click "${out5[@]}"
eventually pixel_is "${out5_lamp[@]}" "$lime" || fail "toggle 5 did not switch on: $(pixel "${out5_lamp[@]}")"
eventually pixel_is "${in5[@]}" "$lit" || fail "input lamp 5 did not light: $(pixel "${in5[@]}")"
pixel_is "${in6[@]}" "$dark" || fail "input lamp 6 lit without cause"
cp "$shots/current.png" "$shots/output5-on.png"

click "${reset[@]}"
eventually pixel_is "${in5[@]}" "$dark" || fail "Reset left input lamp 5 lit"
pixel_is "${out5_lamp[@]}" 0,128,0 || fail "Reset left toggle 5 on"
cp "$shots/current.png" "$shots/after-reset.png"

click "${timer[@]}"
eventually xdotool search --name '^Таймер$' || fail "the timer window did not open"
import -window root "$shots/timer.png"

echo "whole program: 1 passed, 0 failed"
