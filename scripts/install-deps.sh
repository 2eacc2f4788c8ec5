#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and only those that are
# missing. Safe to run again and again.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    qt6-base-dev libgl-dev libhidapi-dev libudev-dev
    fonts-liberation fonts-dejavu-core
    xvfb xauth x11-utils xdotool imagemagick
    dpkg-dev file desktop-file-utils appstream
    qemu-system-x86 busybox-static xz-utils
)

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
