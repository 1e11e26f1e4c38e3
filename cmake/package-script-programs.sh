#!/bin/sh
# Lists the programs that a Debian package's maintainer scripts call and that
# neither the package's dependencies nor Debian's required packages provide:
# the installer puts them on a machine that lacks them before it installs the
# package. One name a line, sorted.
#   package-script-programs.sh PACKAGE.deb
#
# The rule, kept simple on purpose:
# - Scripts: preinst, postinst, prerm and postrm of the package (the removal
#   scripts of an installed copy run again at an upgrade).
# - Called: the interpreter named on the "#!" line, and in a shell script the
#   first word of every command (at the start of a line and after ; & | && ||
#   $( ` ( { and the words then, do, else, if, elif, while, until, !), after
#   dropping single-quoted text, ${...} expansions, redirections, variable
#   assignments and case labels. Words that are no plain program name
#   ($var, paths are cut to their last part) are skipped, and so are shell
#   keywords and builtins and the script's own functions; `exec` and
#   `command` (but not `command -v`) count the word that follows them.
# - Provided: every program in a bin or sbin directory of the packages of
#   Priority required installed on the build machine (Debian 12 for a
#   deployment); a program named like a package of the Depends or
#   Pre-Depends field (curl); and systemctl, since the installer only runs
#   where systemd does. Each program left is installed by the Debian package
#   of the same name.
set -eu

deb=$1
dpkg_deb=${DPKG_DEB:-dpkg-deb}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$dpkg_deb" --control "$deb" "$work/control"

# Programs of the required packages.
dpkg-query -W -f '${Priority} ${Package}\n' | awk '$1 == "required" { print $2 }' >"$work/required"
xargs dpkg-query -L <"$work/required" 2>/dev/null |
	awk -F/ 'NF >= 2 && ($(NF-1) == "bin" || $(NF-1) == "sbin") { print $NF }' >"$work/provided"
echo systemctl >>"$work/provided"
# Package names of the dependencies: "a (>= 1), b | c" gives a, b and c.
for field in Depends Pre-Depends; do
	"$dpkg_deb" --field "$deb" "$field" | tr ',|' '\n\n' |
		sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/:any//' -e 's/[[:space:]]//g' |
		grep -v '^$' >>"$work/provided" || true
done

for script in preinst postinst prerm postrm; do
	[ -f "$work/control/$script" ] || continue
	awk -f "$(dirname "$0")/script-commands.awk" "$work/control/$script"
done | sort -u | grep -vxF -f "$work/provided" || true
