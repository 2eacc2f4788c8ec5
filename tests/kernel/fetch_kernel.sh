#!/usr/bin/env bash
# fetch_kernel.sh DIR: Debian's current amd64 kernel, downloaded (never installed) and unpacked
# into DIR: DIR/vmlinuz and DIR/modules/*.ko for the modules the VM test needs.
set -euo pipefail
dir=$1
[[ -f "$dir/vmlinuz" && -f "$dir/modules/uhid.ko" ]] && exit 0
mkdir -p "$dir/download" "$dir/modules"
cd "$dir/download"

package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [[ -z "$package" ]]; then
    apt-get update -qq
    package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
fi
[[ -n "$package" ]] || { echo "cannot resolve the kernel package" >&2; exit 1; }
rm -f ./*.deb
apt-get download "$package" >/dev/null 2>&1 || apt-get download "$package"
dpkg-deb --fsys-tarfile ./*.deb | tar -x --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/hid/*' \
    './lib/modules/*/kernel/drivers/virtio/*' './lib/modules/*/kernel/fs/9p/*' './lib/modules/*/kernel/fs/netfs/*' \
    './lib/modules/*/kernel/fs/fscache/*' './lib/modules/*/kernel/net/9p/*' 2>/dev/null || true
cp boot/vmlinuz-* "$dir/vmlinuz"
for module in hid uhid hid-generic virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
              netfs fscache 9pnet 9pnet_virtio 9p; do
    found=$(find lib/modules -name "$module.ko*" | head -n1)
    if [[ -z "$found" ]]; then
        echo "note: $module is not a module of this kernel (built in?)" >&2
        continue
    fi
    case "$found" in
        *.xz) xz -dc "$found" >"$dir/modules/$module.ko" ;;
        *.zst) zstd -qdc "$found" >"$dir/modules/$module.ko" ;;
        *) cp "$found" "$dir/modules/$module.ko" ;;
    esac
done
echo "$package" >"$dir/package"
rm -rf "$dir/download"
