#!/bin/bash
# Builds the installer for a deployment. Run it as root on an amd64 machine of
# the Debian family, fresh or not. It checks the settings first, then, inside
# a Debian 12 (bookworm) root that it makes with debootstrap, caches, and
# brings up to the archive's current Debian 12 before each build
# (scripts/build-root.sh), installs the build packages, configures
# build-deployment/ with the deployment's settings and builds only the
# installer and its manifest. It ends by printing where the installer is and
# its manifest. Whatever the machine has installed, one commit built on the
# same day gives the same bytes.
#
#   scripts/build-installer.sh --server-host HOST --server-key KEY --client-package FILE.deb
#
# Each setting may come from the environment instead (an option wins):
# ZAV_SERVER_HOST, ZAV_SERVER_KEY, ZAV_CLIENT_PACKAGE. All three are required.
#   --build-dir DIR   build folder (default: build-deployment in this checkout)
# ZAV_CACHE_DIR in the environment names the cache of the static libcurl
# (default: one inside the Debian 12 root, shared by every checkout that builds
# there); ZAV_BUILD_ROOT_CACHE the folder of the
# Debian 12 root (default: /var/cache/trovandel-build), ZAV_DEBIAN_MIRROR and
# ZAV_DEBIAN_SECURITY_MIRROR the archives it is made from (default: this
# machine's Debian archives, else deb.debian.org).
set -euo pipefail

usage() {
  cat >&2 <<'USAGE'
usage: scripts/build-installer.sh --server-host HOST --server-key KEY --client-package FILE.deb
                                  [--build-dir DIR]
Each setting may come from ZAV_SERVER_HOST, ZAV_SERVER_KEY or ZAV_CLIENT_PACKAGE instead;
--opt=value works as well as --opt value.
USAGE
  exit 2
}

dir=""
installer_kept=""
# die TEXT...: the refusal, one line per argument. Until the build starts, an
# installer from an earlier build is left alone, and the last line says so.
die() {
  local line
  for line in "$@"; do
    echo "build-installer: $line" >&2
  done
  if [[ -n $installer_kept ]]; then
    echo "build-installer: nothing was built; $installer_kept from an earlier build is left as it was." >&2
  fi
  exit 1
}

# Each setting remembers how the admin gave it, so that a refusal names that.
host=${ZAV_SERVER_HOST:-} host_from=ZAV_SERVER_HOST
key=${ZAV_SERVER_KEY:-} key_from=ZAV_SERVER_KEY
package=${ZAV_CLIENT_PACKAGE:-} package_from=ZAV_CLIENT_PACKAGE
while (($#)); do
  option=$1
  case $option in
    --server-host=* | --server-key=* | --client-package=* | --build-dir=*)
      value=${option#*=}
      option=${option%%=*}
      shift
      ;;
    --server-host | --server-key | --client-package | --build-dir)
      (($# >= 2)) || { echo "build-installer: $option needs a value" >&2; usage; }
      value=$2
      shift 2
      ;;
    -h | --help) usage ;;
    *) echo "build-installer: unknown argument '$option'" >&2; usage ;;
  esac
  case $option in
    --server-host) host=$value host_from=$option ;;
    --server-key) key=$value key_from=$option ;;
    --client-package) package=$value package_from=$option ;;
    --build-dir) dir=$value ;;
  esac
done

missing=()
[[ -n $host ]] || missing+=("--server-host (ZAV_SERVER_HOST)")
[[ -n $key ]] || missing+=("--server-key (ZAV_SERVER_KEY)")
[[ -n $package ]] || missing+=("--client-package (ZAV_CLIENT_PACKAGE)")
if ((${#missing[@]})); then
  printf -v list '%s, ' "${missing[@]}"
  die "missing deployment settings: ${list%, }. All three are required."
fi
# Paths given relative to where the command was typed.
[[ $package == /* ]] || package=$PWD/$package
[[ -z $dir || $dir == /* ]] || dir=$PWD/$dir
[[ -z ${ZAV_CACHE_DIR:-} || $ZAV_CACHE_DIR == /* ]] || ZAV_CACHE_DIR=$PWD/$ZAV_CACHE_DIR

cd "$(dirname "$0")/.."
source scripts/build-steps.sh
dir=${dir:-$PWD/build-deployment}
if [[ -e $dir/Trovandel_Linux || -e $dir/Trovandel_Linux.manifest ]]; then
  installer_kept=$dir/Trovandel_Linux
fi

# --- the settings, checked before anything is installed or configured -----------
# The same checks run again at configure time (cmake/settings.cmake) for those
# who configure with CMake directly.
refusals=()

# Host: a bare host name or address; nothing that could turn into another URL
# once "https://" is put in front of it. No port: the client asks the
# rendezvous server and the relay on their own ports and the catalog on
# HTTPS's, while one port in the setting would be used for all three, which
# no deployment serves (only a test set-up, built with CMake directly).
host_re='^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(:([0-9]+))?$'
if [[ $host == *://* ]]; then
  refusals+=("$host_from '$host' holds a scheme: give only the server's name or address, e.g. suporte.example.com.")
elif [[ $host == *[/?#]* ]]; then
  refusals+=("$host_from '$host' holds a path: give only the server's name or address, e.g. suporte.example.com.")
elif [[ $host == *@* ]]; then
  refusals+=("$host_from '$host' holds user info: give only the server's name or address, e.g. suporte.example.com.")
elif [[ $host =~ [[:space:]] ]]; then
  refusals+=("$host_from '$host' holds white space: give only the server's name or address.")
elif ! [[ $host =~ $host_re ]]; then
  refusals+=("$host_from '$host' is not a host name or address.")
elif [[ -n ${BASH_REMATCH[3]} ]]; then
  why="the catalog, the rendezvous server and the relay would all be asked on that one port, which no deployment serves"
  refusals+=("$host_from '$host' has a port: $why; give the host alone: ${BASH_REMATCH[1]}.")
fi

# Key: standard base64 of exactly 32 bytes is 43 characters and one '=', the
# last character leaving the unused bits at zero. Never echoed back.
if ((${#key} != 44)); then
  refusals+=("$key_from must be 44 characters of standard base64 (the server's 32-byte public key); it has ${#key}.")
elif ! [[ $key =~ ^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$ ]] ||
  [[ $(printf '%s' "$key" | base64 -d 2>/dev/null | wc -c) != 32 ]]; then
  refusals+=("$key_from is not standard base64 of 32 bytes (43 characters of A-Z a-z 0-9 + / then '=').")
fi

# Package: a Debian package (an ar archive whose first member is debian-binary)
# whose control data names the RustDesk client for amd64.
if [[ ! -e $package ]]; then
  refusals+=("$package_from '$package' does not exist.")
elif [[ ! -f $package ]]; then
  refusals+=("$package_from '$package' is not a file.")
elif [[ ! -r $package ]]; then
  refusals+=("$package_from '$package' cannot be read.")
elif [[ $package == *[\"\\]* ]]; then
  refusals+=("$package_from '$package': the path must not hold quotes or backslashes; copy the package elsewhere.")
elif [[ $(head -c 21 "$package" | od -An -tx1 | tr -d ' \n') != 213c617263683e0a64656269616e2d62696e617279 ]]; then
  refusals+=("$package_from '$package' is not a Debian package (no ar archive starting with debian-binary).")
elif ! control=$(dpkg-deb --field "$package" Package Architecture 2>&1); then
  refusals+=("$package_from '$package' is not a Debian package: dpkg-deb cannot read its control data.")
else
  name=$(sed -n 's/^Package: //p' <<<"$control")
  arch=$(sed -n 's/^Architecture: //p' <<<"$control")
  if [[ $name != rustdesk || $arch != amd64 ]]; then
    refusals+=("$package_from '$package' is not the RustDesk client for amd64: its control data names the"
      "package '$name' for the architecture '$arch' (expected 'rustdesk' for 'amd64').")
  fi
fi
((${#refusals[@]} == 0)) || die "${refusals[@]}"

if (($(id -u) != 0)); then
  die "run this as root (e.g. in a root shell: su -): it makes a Debian 12 root and installs the build packages there."
fi

installer=$dir/Trovandel_Linux
manifest=$installer.manifest

# On the machine: the build runs inside the Debian 12 root, and this ends with
# where the installer is and its manifest.
if [[ ! -f /.trovandel-build-root ]]; then
  started=$SECONDS
  source scripts/build-root.sh
  build_in_debian12_root
  echo
  echo "Built in $(print_duration $((SECONDS - started))). The installer for $host:"
  echo "   $installer"
  echo "Its manifest ($manifest):"
  sed 's/^/   /' "$manifest"
  echo "To check a copy: \`sha256sum Trovandel_Linux\` must print the manifest's installer_sha256."
  exit 0
fi

# Inside the root (scripts/build-root.sh has brought its packages up to date).
mkdir -p "$dir"
# From here on a build that fails leaves no installer at all: never one from
# an earlier build that could pass for this one's.
rm -f "$installer" "$manifest"
installer_kept=""

# A build folder last built with other versions of the compiler or the
# libraries starts afresh: CMake would keep the objects the earlier compiler
# made, and the bytes would follow from no day's versions.
built_with=$(scripts/build-packages.sh)
if [[ -f $dir/CMakeCache.txt && $(cat "$dir/build-packages.stamp" 2>/dev/null) != "$built_with" ]]; then
  phase "The compiler or the libraries changed since $dir was last built: building it afresh"
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
printf '%s\n' "$built_with" >"$dir/build-packages.stamp"

# The installer's bytes follow from the commit and the three settings only:
# times embedded by the tools come from the commit, paths are mapped
# (cmake/reproducible.cmake, scripts/build-static-curl.sh).
# Only this checkout's own repository counts, not one that merely holds a copy.
git=(git -c "safe.directory=*" -C "$PWD")
if [[ $("${git[@]}" rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]] &&
  epoch=$("${git[@]}" log -1 --format=%ct 2>/dev/null) && [[ -n $epoch ]]; then
  export SOURCE_DATE_EPOCH=$epoch
fi
export ZAV_SERVER_HOST=$host ZAV_SERVER_KEY=$key ZAV_CLIENT_PACKAGE=$package
configure_and_build "$dir" --preset deployment -B "$dir" "-DZAV_CACHE_DIR=${ZAV_CACHE_DIR:-/build/cache}" ||
  die "the build failed; nothing was made."
[[ -f $installer && -f $manifest ]] || die "the build ended without $installer and its manifest."
