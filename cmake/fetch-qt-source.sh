#!/usr/bin/env bash
# fetch-qt-source.sh DIR: unpacks into DIR Debian's source package of the Qt release that this
# machine's qt6-base-dev comes from, checked as fetch-debian-source.sh checks every source, so
# that Qt for Windows is the same release as the Linux build's.
set -euo pipefail
dir=$1
read -r package version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' qt6-base-dev 2>/dev/null) \
    || { echo "fetch-qt-source.sh: qt6-base-dev is not installed" >&2; exit 1; }
exec bash "$(dirname "$0")/fetch-debian-source.sh" "$package" "$version" "$dir"
