#!/usr/bin/env bash
# Installs the Debian packages that building and running (install-deps.sh run) or also testing
# (install-deps.sh test, the default) need, and only those that are missing. Safe to run again.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libgl-dev libhidapi-dev libudev-dev
    libmosquitto-dev libboost-dev        # the service: MQTT client, HTTP server
    libmodbus-dev                        # the service: Modbus TCP
    libsystemd-dev                       # the service: systemd readiness and watchdog
    python3-dev pybind11-dev                # the Python module
    fonts-liberation fonts-dejavu-core xvfb xauth
)
if [[ "${1:-test}" == "test" ]]; then
    packages+=(
        clang libclang-rt-14-dev            # fuzzing
        x11-utils xdotool imagemagick       # the whole program under a real X server
        dpkg-dev file desktop-file-utils appstream   # packaging and its validators
        lintian man-db groff-base mandoc git         # Debian's package checker, manual pages, changelog
        bash-completion                     # the command-line tool's completion
        mosquitto mosquitto-clients         # a real broker for the service's tests
        openssl                             # its certificates for the MQTT-over-TLS test
        mbpoll python3-pymodbus python3-serial-asyncio   # Modbus clients for the service's tests
        qemu-system-x86 busybox-static xz-utils      # the kernel HID test in a VM
        libbenchmark-dev                    # the benchmarks
        chromium                            # the web panel in a real browser
        python3-pytest python3-mypy         # the Python module's tests and its type stubs
        g++-mingw-w64-x86-64 wine64 patch   # the Windows build (hidapi's source comes with dpkg-dev) under Wine
        qt6-base-dev-tools perl             # Qt for Windows, cross-built from Debian's source (host moc, rcc, uic)
        nsis icoutils librsvg2-bin          # the Windows installer and its icon
    )
    # Node.js and npm drive that browser. A machine may have them from elsewhere already, in a
    # package that conflicts with Debian's npm: only what is missing comes from Debian.
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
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
