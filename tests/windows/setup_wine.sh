#!/usr/bin/env bash
# The setup program as an administrator runs it, silently, in a Wine prefix of its own: what it
# installs (program, DLLs, Start-menu entry, Apps-and-features entry, PATH), that the installed
# programs run, vantrel16ctl by PATH alone, and that the silent uninstall takes all of it away
# again while PATH keeps the entries that were there before.
#   setup_wine.sh SETUP.exe WORK_DIR WINE-RUN
set -uo pipefail
setup=$1
work=$2
run=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -f $setup ]] || fail "no setup program at $setup"

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
wineserver=$(dirname "${VANTREL_WINE:-/usr/lib/wine/wine64}")/wineserver
# Each step waits for every program of the prefix to end: the uninstaller, for one, hands over
# to a copy of itself.
step() { "$run" "$@"; local status=$?; "$wineserver" --wait; return $status; }
query() { step reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -nE "s/^ +$2 +REG_[A-Z_]+ +//p"; }

environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel16'
folder="$WINEPREFIX/drive_c/Program Files/Vantrel 16"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vantrel 16.lnk"

# A PATH entry of someone else's that must survive us.
path_before="$(query "$environment" Path);C:\\keep\\this"
step reg add "$environment" /v Path /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null || fail "reg add"

step "$setup" /S || fail "the silent install failed ($?)"
for file in vantrel16.exe vantrel16ctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
            libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
            vantrel16.ico README.txt vantrel16.txt vantrel16ctl.txt licenses/LGPL-3.txt uninstall.exe; do
    [[ -f "$folder/$file" ]] || fail "not installed: $file"
done
[[ -f "$shortcut" ]] || fail "no Start-menu entry"
[[ "$(query "$uninstall_key" DisplayName)" == "Vantrel 16" ]] || fail "no entry in Apps and features"
[[ "$(query "$uninstall_key" Publisher)" == "Vantrel" ]] || fail "no publisher"
[[ -n "$(query "$uninstall_key" DisplayVersion)" ]] || fail "no version"
[[ "$(query "$environment" Path)" == "$path_before;C:\\Program Files\\Vantrel 16" ]] \
    || fail "PATH after installing: $(query "$environment" Path)"

version=$(step "C:\\Program Files\\Vantrel 16\\vantrel16.exe" --version | tr -d '\r') \
    || fail "the installed vantrel16.exe --version failed: $version"
[[ $version == "vantrel16 "* ]] || fail "the installed vantrel16.exe printed: $version"
version=$(step cmd /c "vantrel16ctl --version" | tr -d '\r')
[[ $version == "vantrel16ctl "* ]] || fail "vantrel16ctl by PATH printed: $version"

step "C:\\Program Files\\Vantrel 16\\uninstall.exe" /S || fail "the silent uninstall failed ($?)"
[[ ! -e "$folder" ]] || fail "left behind: $(cd "$folder" && find . | tr '\n' ' ')"
[[ ! -e "$shortcut" ]] || fail "the Start-menu entry is left"
[[ -z "$(query "$uninstall_key" DisplayName)" ]] || fail "the entry in Apps and features is left"
[[ "$(query "$environment" Path)" == "$path_before" ]] || fail "PATH after uninstalling: $(query "$environment" Path)"
echo "setup program under Wine: 1 passed, 0 failed"
