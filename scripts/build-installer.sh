#!/bin/bash
# Builds the installer for a deployment. Run it as root on a Debian 12
# (bookworm) machine, fresh or not: it installs the build packages that are
# missing, configures build-deployment/ with the deployment's settings and
# builds only the installer and its manifest, then prints the manifest.
#
#   scripts/build-installer.sh --server-host HOST[:PORT] --server-key KEY --client-package FILE.deb
#
# Each setting may come from the environment instead (an option wins):
# ZAV_SERVER_HOST, ZAV_SERVER_KEY, ZAV_CLIENT_PACKAGE. All three are required.
#   --build-dir DIR   build folder (default: build-deployment in this checkout)
# ZAV_CACHE_DIR in the environment names the cache of the static libcurl
# (default: .cache in this checkout).
set -euo pipefail

usage() {
  cat >&2 <<'USAGE'
usage: scripts/build-installer.sh --server-host HOST[:PORT] --server-key KEY --client-package FILE.deb
                                  [--build-dir DIR]
Each setting may come from ZAV_SERVER_HOST, ZAV_SERVER_KEY or ZAV_CLIENT_PACKAGE instead.
USAGE
  exit 2
}
die() {
  echo "build-installer: $*" >&2
  exit 1
}

host=${ZAV_SERVER_HOST:-}
key=${ZAV_SERVER_KEY:-}
package=${ZAV_CLIENT_PACKAGE:-}
dir=""
while (($#)); do
  case $1 in
    --server-host | --server-key | --client-package | --build-dir)
      (($# >= 2)) || die "$1 needs a value"
      case $1 in
        --server-host) host=$2 ;;
        --server-key) key=$2 ;;
        --client-package) package=$2 ;;
        --build-dir) dir=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) usage ;;
    *) echo "build-installer: unknown argument '$1'" >&2; usage ;;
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

# The static libcurl is built from Debian 12's curl 7.88.1 source; elsewhere
# the build cannot succeed.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
if [[ $codename != bookworm ]]; then
  name=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
  die "the build needs Debian 12 (bookworm) and this is ${name:-an unknown system}: build on a Debian 12" \
    "machine or container (the installer it makes runs on Debian 11 and Ubuntu 20.04 or later as well)."
fi

started=$SECONDS
mkdir -p "$dir"
phase "Installing the build packages that are missing (log: $dir/packages.log)"
: >"$dir/packages.log"
scripts/install-deps.sh build "$dir/packages.log" | sed 's/^/   /'

export ZAV_SERVER_HOST=$host ZAV_SERVER_KEY=$key ZAV_CLIENT_PACKAGE=$package
args=(--preset deployment -B "$dir")
[[ -z ${ZAV_CACHE_DIR:-} ]] || args+=("-DZAV_CACHE_DIR=$ZAV_CACHE_DIR")
configure_and_build "$dir" "${args[@]}" || die "the build failed; nothing was made."

installer=$dir/Trovandel_Linux
manifest=$installer.manifest
[[ -f $installer && -f $manifest ]] || die "the build ended without $installer and its manifest."
echo
echo "Built in $(print_duration $((SECONDS - started))). The installer for $host:"
echo "   $installer"
echo "Its manifest ($manifest):"
sed 's/^/   /' "$manifest"
echo "To check a copy: \`sha256sum Trovandel_Linux\` must print the manifest's installer_sha256."
