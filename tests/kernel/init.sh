#!/bin/busybox sh
# The test VM's init: load the HID and 9p modules, share the host's root read-only, run the
# test in a chroot of it, report, power off.
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /host
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for module in hid uhid hid-generic virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
              netfs fscache 9pnet 9pnet_virtio 9p; do
    [ -f "/modules/$module.ko" ] && insmod "/modules/$module.ko"
done

# No network card, but the loopback for the broker that the service test runs.
ip link set lo up 2>/dev/null || ifconfig lo 127.0.0.1 up

arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^$1=//p"; }
script=$(arg vantrel_test)
build=$(arg vantrel_build)
source=$(arg vantrel_source)

if mount -t 9p -o trans=virtio,version=9p2000.L,ro hostroot /host; then
    mount --bind /proc /host/proc
    mount --bind /sys /host/sys
    mount --bind /dev /host/dev
    mount -t tmpfs tmpfs /host/run
    # The guest needs a writable /tmp (Xvfb's sockets live there); a checkout under the host's
    # /tmp stays reachable through a bind mount of its own.
    mkdir -p /hosttmp
    mount --bind /host/tmp /hosttmp
    mount -t tmpfs tmpfs /host/tmp
    for dir in "$build" "$source"; do
        case "$dir" in
            /tmp/*)
                mkdir -p "/host$dir"
                mount --bind "/hosttmp/${dir#/tmp/}" "/host$dir"
                ;;
        esac
    done
    mkdir -p /host/tmp/results
    mount -t 9p -o trans=virtio,version=9p2000.L results /host/tmp/results
    echo "VANTREL-GUEST: running $script"
    if chroot /host /bin/bash "$script" "$build" "$source" /tmp/results; then
        echo "VANTREL-GUEST-RESULT: PASS"
    else
        echo "VANTREL-GUEST-RESULT: FAIL"
    fi
    sync
else
    echo "VANTREL-GUEST-RESULT: FAIL (cannot mount the host's root)"
fi
poweroff -f
