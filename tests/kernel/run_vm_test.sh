#!/usr/bin/env bash
# run_vm_test.sh BUILD_DIR SOURCE_DIR WORK_DIR [GUEST_SCRIPT]: boots Debian's kernel under qemu
# (software emulation, no network) with a tiny initramfs, shares this machine's root read-only,
# and runs guest_test.sh (or GUEST_SCRIPT, which the benchmarks use) there. Prints the guest's
# console when anything fails. VANTREL_VM_TIMEOUT bounds the whole run (seconds; 420).
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$3
here=$(dirname "$(realpath "$0")")
script=$(realpath "${4:-$here/guest_test.sh}")
mkdir -p "$work"
work=$(realpath "$work")

bash "$here/fetch_kernel.sh" "$work/kernel"

# The initramfs: static busybox, the modules and our init; it never changes with the tests.
initrd=$work/initramfs.cpio.gz
root=$work/initramfs
rm -rf "$root" && mkdir -p "$root/bin" "$root/modules"
cp /bin/busybox "$root/bin/busybox"
cp "$work/kernel/modules/"*.ko "$root/modules/"
cp "$here/init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$initrd")

results=$work/results
rm -rf "$results" && mkdir -p "$results"
console=$work/console.log
status=0
timeout "${VANTREL_VM_TIMEOUT:-420}" qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nographic -no-reboot -nic none \
    -kernel "$work/kernel/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet vantrel_test=$script vantrel_build=$build vantrel_source=$source" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$results",mount_tag=results,security_model=none \
    </dev/null >"$console" 2>&1 || status=$?

if grep -q "VANTREL-GUEST-RESULT: PASS" "$console"; then
    grep -E "^(PASS|FAIL|Totals|whole program|vantrel16ctl|vantrel16d|python|bench|the window|listed|==)" "$console" | tr -d '\r'
    echo "kernel HID in a VM: 1 passed, 0 failed"
    exit 0
fi
echo "The VM test failed (qemu exit status $status). Guest console:" >&2
tr -d '\r' <"$console" >&2
exit 1
