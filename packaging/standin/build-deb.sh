#!/bin/sh
# Builds the stand-in client package from the files beside this script.
# usage: build-deb.sh OUTPUT.deb [--real-depends]
# --real-depends: the variant that declares the real client's dependency list
# (the file depends), which apt must fetch from the machine's package sources.
# The same sources give the same bytes: fixed modes, root ownership and
# file times clamped to SOURCE_DATE_EPOCH.
set -eu

out=$1
variant=${2:-}
src=$(cd "$(dirname "$0")" && pwd)
outdir=$(dirname "$out")

umask 022
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1700000000}"
mkdir -p "$outdir"
stage=$(mktemp -d "$outdir/stage.XXXXXX")
chmod 0755 "$stage"
trap 'rm -rf "$stage" "$stage.deb"' EXIT

# As the real package: the program under /usr/lib/rustdesk (the set-up script
# links it into /usr/bin) and the unit under /usr/share (it copies it into place).
install -d -m 0755 "$stage/DEBIAN" "$stage/usr/lib/rustdesk" "$stage/usr/share/rustdesk/files/systemd"
install -m 0644 "$src/control" "$stage/DEBIAN/control"
case $variant in
'') ;;
--real-depends) printf 'Depends: %s\n' "$(cat "$src/depends")" >>"$stage/DEBIAN/control" ;;
*) echo "build-deb.sh: unknown variant $variant" >&2; exit 2 ;;
esac
for script in postinst prerm postrm; do
	install -m 0755 "$src/$script" "$stage/DEBIAN/$script"
done
install -m 0755 "$src/rustdesk" "$stage/usr/lib/rustdesk/rustdesk"
install -m 0644 "$src/rendezvous.py" "$stage/usr/lib/rustdesk/rendezvous.py"
install -m 0644 "$src/rustdesk.service" "$stage/usr/share/rustdesk/files/systemd/rustdesk.service"

# Written aside and moved into place, so a failed build leaves no output
# that looks up to date.
"${DPKG_DEB:-dpkg-deb}" --root-owner-group -Zxz --build "$stage" "$stage.deb" >/dev/null
mv -f "$stage.deb" "$out"
