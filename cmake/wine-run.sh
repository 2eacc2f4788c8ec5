#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARGS...]: runs a Windows program under Debian's wine64 with its exit
# status, in a Wine prefix of the build folder's own (WINEPREFIX, else build/wine-prefix next to
# the program's folder tree). The prefix is made on first use, once, under a lock, so that tests
# started together do not each pay for Wine's first start; later runs reuse it.
set -euo pipefail
wine=${VANTREL_WINE:-/usr/lib/wine/wine64}
[[ -x "$wine" ]] || { echo "wine-run.sh: $wine is missing (Debian package wine64)" >&2; exit 127; }
wineserver=$(dirname "$wine")/wineserver

if [[ -z "${WINEPREFIX:-}" ]]; then
    # The build folder: the nearest folder above the program that holds CMakeCache.txt.
    dir=$(dirname "$(realpath -m "$1")")  # -m: a relative path from elsewhere still ends at /
    while [[ "$dir" != / && ! -f "$dir/CMakeCache.txt" ]]; do dir=$(dirname "$dir"); done
    [[ "$dir" != / ]] || { echo "wine-run.sh: $1 is not inside a build folder; set WINEPREFIX" >&2; exit 2; }
    export WINEPREFIX=$dir/wine-prefix
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: their installers would ask, and a console program needs neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
# Windowed programs under test get the X server they are given (VANTREL_WINE_DISPLAY); the rest
# none, so that they cannot depend on one.
if [[ -n "${VANTREL_WINE_DISPLAY:-}" ]]; then
    export DISPLAY=$VANTREL_WINE_DISPLAY
else
    unset DISPLAY
fi
unset WAYLAND_DISPLAY

mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [[ ! -f "$WINEPREFIX/.vantrel-ready" ]]; then
        rm -rf "$WINEPREFIX"
        "$wine" wineboot --init >/dev/null 2>&1
        "$wineserver" --wait
        touch "$WINEPREFIX/.vantrel-ready"
    fi
) 9>"$WINEPREFIX.lock"

# A wineserver started by the program itself would keep the caller's output open for as long as
# it lingers; started here, detached from it, it goes a few seconds after its last program.
"$wineserver" --persistent=5 </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
