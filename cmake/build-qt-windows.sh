#!/usr/bin/env bash
# build-qt-windows.sh [--prefix]: cross-builds Qt's base module for 64-bit Windows from Debian's
# source package of the Qt release installed here, and prints the folder it is installed in.
# With --prefix it only prints where that folder is (or will be).
#
# The build takes long, so it is kept outside any build folder, in
# ${VANTREL_QT_WINDOWS_CACHE:-~/.cache/vantrel16/qt-windows}/KEY, where KEY names everything that
# changes the result: the source and host Qt versions, the mingw-w64 compiler and headers, and a
# hash of the configure options and the toolchain file. A folder there is complete or absent: the
# build installs into a staging folder that is renamed into place at the end, so an interrupted
# build is resumed (its work folder stays) but never taken for a finished one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
options_file=$here/qt-windows/configure-options.txt
toolchain=$here/mingw-w64-x86_64-qt.cmake
base=${VANTREL_QT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel16/qt-windows}
jobs=${VANTREL_QT_JOBS:-2}

version_of() {
    dpkg-query -W -f="\${$2}" "$1" 2>/dev/null \
        || { echo "build-qt-windows.sh: $1 is not installed (scripts/install-deps.sh)" >&2; exit 1; }
}
source_version=$(version_of qt6-base-dev source:Version)
host_version=$(version_of qt6-base-dev Version)
compiler_version=$(version_of g++-mingw-w64-x86-64-posix Version)
headers_version=$(version_of mingw-w64-x86-64-dev Version)
hash=$(cat "$options_file" "$toolchain" | sha256sum | cut -c1-12)
key="qt-${source_version}_host-${host_version}_gcc-${compiler_version}_mingw-${headers_version}_${hash}"
prefix=$base/$key

if [[ "${1:-}" == "--prefix" ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$base"
exec 9>"$base/$key.lock"
if ! flock -n 9; then
    echo "Qt for Windows: another build of $key is running; waiting for it" >&2
    flock 9
fi
if [[ -f "$prefix/.vantrel-complete" ]]; then
    echo "$prefix"
    exit 0
fi

# The toolchain file Qt was configured with stays referenced from its qt.toolchain.cmake, so it
# is kept, by content, beside the builds.
mkdir -p "$base/toolchains"
kept_toolchain=$base/toolchains/$hash.cmake
if [[ ! -f "$kept_toolchain" ]]; then
    cp "$toolchain" "$kept_toolchain.new"
    mv "$kept_toolchain.new" "$kept_toolchain"
fi

work=$base/.work-$key
mkdir -p "$work"
started=$(date +%s)
echo "Qt for Windows: building $key (takes about 15-25 minutes on two cores; the log is $work/build.log)" >&2

bash "$here/fetch-qt-source.sh" "$work/src" >&2

mapfile -t options < <(grep -v '^[[:space:]]*\(#\|$\)' "$options_file")
if [[ ! -f "$work/build/build.ninja" ]]; then
    cmake -S "$work/src" -B "$work/build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$kept_toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" \
        >"$work/configure.log" 2>&1 \
        || { tail -40 "$work/configure.log" >&2; rm -rf "$work/build"; exit 1; }
fi
echo "Qt for Windows: configured in $(( $(date +%s) - started )) s" >&2

# Ninja's [step/total] lines, shown once per percent; everything else (errors) as it comes.
nice -n 10 ninja -C "$work/build" -j"$jobs" 2>&1 | tee "$work/build.log" | awk -v start="$started" '
    /^\[[0-9]+\/[0-9]+\]/ {
        split(substr($1, 2), n, "/"); percent = int(100 * n[1] / n[2])
        if (percent != shown) { shown = percent
            printf "Qt for Windows: %3d%% (%s steps, %d s)\n", percent, substr($1, 2, length($1) - 2), systime() - start; fflush() }
        next }
    { print; fflush() }' >&2

rm -rf "$work/stage"
DESTDIR=$work/stage cmake --install "$work/build" --strip >"$work/install.log" 2>&1 \
    || { tail -20 "$work/install.log" >&2; exit 1; }
staged=$work/stage$prefix
echo "$key" >"$staged/.vantrel-complete"
rm -rf "$prefix"
mv "$staged" "$prefix"
echo "Qt for Windows: built in $(( $(date +%s) - started )) s, $(du -sm "$prefix" | cut -f1) MB installed" \
     "(build folder $(du -sm "$work/build" | cut -f1) MB)" >&2
rm -rf "$work"
echo "$prefix"
