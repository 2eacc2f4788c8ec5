#!/usr/bin/env bash
# vantrel16.exe as a Windows user gets it, under Wine with an X server and a virtual board:
# the main window shows, a click on output 5 lights input lamp 5, the timer window opens, and
# closing the main window ends the program. Leaves screenshots in SHOT_DIR (window.png is the
# README's).
#   window_wine.sh WINE-RUN PROGRAM.exe SHOT_DIR DLL_DIR...
set -euo pipefail
run=$1
program=$2
shots=$3
shift 3
WINEPATH=$(IFS=';'; echo "$*")
export WINEPATH
mkdir -p "$shots"
rm -f "$shots"/*.png

fail() { echo "FAIL: $*" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$shots/display" >"$shots/xvfb.log" 2>&1 &
xvfb=$!
app=
cleanup() {
    [[ -n $app ]] && kill "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits for a command to succeed; the bound only ends a run that hangs (Wine's first start in a
# fresh prefix on a busy machine takes long).
eventually() {
    for _ in $(seq 1200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

eventually grep -q '^[0-9]' "$shots/display" || fail "Xvfb did not start: $(cat "$shots/xvfb.log")"
export DISPLAY=":$(head -n1 "$shots/display")"
VANTREL_WINE_DISPLAY=$DISPLAY "$run" "$program" --simulate >"$shots/program.log" 2>&1 &
app=$!
eventually xdotool search --name '^Vantrel 16$' || fail "main window did not appear: $(cat "$shots/program.log")"
window=$(xdotool search --name '^Vantrel 16$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# Without a window manager Wine draws the frame itself, inside its X window: the client area is
# the 389x411 the layout gives the window, at the bottom centre of it.
client_width=389
client_height=411
origin_x=$((X + (WIDTH - client_width) / 2))
origin_y=$((Y + HEIGHT - client_height - (WIDTH - client_width) / 2))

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
out5=(66 228)          # OutBtn5
out5_lamp=(46 228)     # the lamp on OutBtn5
in5=(276 227)          # InLed5
in6=(276 259)          # InLed6
timer=(273 372)        # TimerBtn

eventually pixel_is "${in5[@]}" "$dark" || fail "input lamp 5 is not dark at start: $(pixel "${in5[@]}") (window $WIDTH x $HEIGHT at $X,$Y)"
click "${out5[@]}"
eventually pixel_is "${out5_lamp[@]}" "$lime" || fail "toggle 5 did not switch on: $(pixel "${out5_lamp[@]}")"
eventually pixel_is "${in5[@]}" "$lit" || fail "input lamp 5 did not light: $(pixel "${in5[@]}")"
pixel_is "${in6[@]}" "$dark" || fail "input lamp 6 lit without cause"
convert "$shots/current.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/window.png"

click "${timer[@]}"
eventually xdotool search --name '^Таймер$' || fail "the timer window did not open"
import -window root "$shots/timer.png"

# Alt+F4 on the main window, as a user closes it; the timer window stays open, and still the
# program ends.
click 386 405  # the window's bare corner: focus, no control
xdotool key alt+F4
eventually bash -c "! kill -0 $app" || fail "the program did not end when its main window was closed"
wait "$app" || fail "the program ended with status $?"
app=
echo "window under Wine: 1 passed, 0 failed"
