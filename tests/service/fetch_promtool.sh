#!/usr/bin/env bash
# fetch_promtool.sh DIR: Prometheus's promtool from Debian's prometheus package, downloaded
# through apt (which checks it against the archive's signed index) and unpacked into DIR, never
# installed: installing the package would also enable a Prometheus server on every address.
set -euo pipefail
dir=$1
[[ -x "$dir/promtool" ]] && exit 0
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download prometheus >/dev/null 2>&1; then
    apt-get update -qq
    apt-get download prometheus
fi
dpkg-deb --fsys-tarfile ./prometheus_*.deb | tar -x ./usr/bin/promtool
install -m 0755 usr/bin/promtool "$dir/promtool.new"
mv "$dir/promtool.new" "$dir/promtool"
