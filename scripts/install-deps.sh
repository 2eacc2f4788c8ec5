#!/usr/bin/env bash
# Installs the Debian packages that building and running (install-deps.sh run) or also testing
# (install-deps.sh test, the default) need, and only those that are missing. Safe to run again.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libgl-dev libhidapi-dev libudev-dev
    fonts-liberation fonts-dejavu-core xvfb xauth
)
if [[ "${1:-test}" == "test" ]]; then
    packages+=(
        clang libclang-rt-14-dev            # fuzzing
        x11-utils xdotool imagemagick       # the whole program under a real X server
        dpkg-dev file desktop-file-utils appstream   # packaging and its validators
        lintian man-db groff-base mandoc git         # Debian's package checker, manual pages, changelog
        bash-completion                     # the command-line tool's completion
        qemu-system-x86 busybox-static xz-utils      # the kernel HID test in a VM
        libbenchmark-dev                    # the benchmarks
        g++-mingw-w64-x86-64 wine64 patch   # the Windows build (hidapi's source comes with dpkg-dev) under Wine
    )
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
