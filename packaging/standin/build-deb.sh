#!/bin/sh
# Builds the stand-in client package from the files beside this script.
# usage: build-deb.sh OUTPUT.deb
# The same sources give the same bytes: fixed modes, root ownership and
# file times clamped to SOURCE_DATE_EPOCH.
set -eu

out=$1
src=$(cd "$(dirname "$0")" && pwd)
outdir=$(dirname "$out")

umask 022
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1700000000}"
mkdir -p "$outdir"
stage=$(mktemp -d "$outdir/stage.XXXXXX")
chmod 0755 "$stage"
trap 'rm -rf "$stage" "$stage.deb"' EXIT

install -d -m 0755 "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/lib/systemd/system"
install -m 0644 "$src/control" "$stage/DEBIAN/control"
for script in postinst prerm postrm; do
	install -m 0755 "$src/$script" "$stage/DEBIAN/$script"
done
install -m 0755 "$src/rustdesk" "$stage/usr/bin/rustdesk"
install -m 0644 "$src/rustdesk.service" "$stage/usr/lib/systemd/system/rustdesk.service"

# Written aside and moved into place, so a failed build leaves no output
# that looks up to date.
"${DPKG_DEB:-dpkg-deb}" --root-owner-group -Zxz --build "$stage" "$stage.deb" >/dev/null
mv -f "$stage.deb" "$out"
