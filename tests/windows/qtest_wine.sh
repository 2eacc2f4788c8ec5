#!/usr/bin/env bash
# A Qt Test program built for Windows, under Wine on Qt's offscreen platform.
#   qtest_wine.sh WINE-RUN OBJDUMP PROGRAM.exe DLL_DIR...
# Without a console Qt Test writes its log where no one reads it (the debugger's output), so it
# writes a file, shown here; Wine keeps QT_* variables from Windows programs, so the platform
# goes on the command line, for the programs with a GUI application only: a Qt Test program
# without one (QTEST_GUILESS_MAIN) refuses the option.
set -uo pipefail
run=$1
objdump=$2
program=$3
shift 3
platform=()
if "$objdump" -p "$program" | grep 'DLL Name: Qt6Gui\.dll' >/dev/null; then  # not -q: objdump cut off would fail the pipe
    platform=(-platform offscreen)
fi
WINEPATH=$(IFS=';'; echo "$*")
export WINEPATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
"$run" "$program" "${platform[@]}" -o log.txt,txt
status=$?
if [[ -f log.txt ]]; then
    tr -d '\r' <log.txt
else
    echo "no test log: the program did not start (exit status $status; 53 is a DLL that was not found)" >&2
    [[ $status -eq 0 ]] && status=1
fi
exit "$status"
