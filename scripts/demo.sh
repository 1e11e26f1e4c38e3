#!/bin/bash
# Demonstration run, as root: installs what the build and the demonstration
# need, builds the installer for the local test deployment (with the stand-in
# client package) in build-demo/, starts the test catalog with a demonstration
# account, boots a disposable Debian with systemd-nspawn and runs the installer
# there, in this terminal, for real (tests/booted/demo.py). Nothing on this
# machine is installed or changed besides those packages, the build and the
# cached Debian root (/var/cache/trovandel-booted).
#
#   scripts/demo.sh                build, then run the demonstration
#   scripts/demo.sh --build-only   only build build-demo/Trovandel_Linux
#
# Development: ZAV_INSTALLER=<own build> ZAV_TEST_PORT=<its port> scripts/demo.sh
# uses that executable instead of building; ZAV_TEST_PORT alone builds for that
# port; ZAV_CACHE_DIR names the cache of the static libcurl (default .cache).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-steps.sh

build_only=""
case "${1:-}" in
  "") ;;
  --build-only) build_only=1 ;;
  *) echo "usage: scripts/demo.sh [--build-only]" >&2; exit 2 ;;
esac
if [[ -z $build_only ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "The demonstration boots a Debian system and installs packages: run it as root." >&2
    exit 1
  fi
  if [[ ! -t 0 || ! -t 1 ]]; then
    echo "The demonstration is interactive: run it in a terminal." >&2
    exit 1
  fi
fi

dir=$PWD/build-demo
mkdir -p "$dir"
group=demo
[[ -z $build_only ]] || group=build
phase "Installing the packages that are missing (log: $dir/packages.log)"
: >"$dir/packages.log"
scripts/install-deps.sh "$group" "$dir/packages.log" | sed -u 's/^/   /'

if [[ -n ${ZAV_INSTALLER:-} ]]; then
  installer=$ZAV_INSTALLER
else
  started=$SECONDS
  args=(--preset demo)
  [[ -z ${ZAV_TEST_PORT:-} ]] || args+=("-DZAV_TEST_PORT=$ZAV_TEST_PORT")
  [[ -z ${ZAV_CACHE_DIR:-} ]] || args+=("-DZAV_CACHE_DIR=$ZAV_CACHE_DIR")
  configure_and_build "$dir" "${args[@]}" || { echo "The build failed." >&2; exit 1; }
  installer=$dir/Trovandel_Linux
  phase "Built $installer in $(print_duration $((SECONDS - started)))"
fi
[[ -z $build_only ]] || exit 0
exec /usr/bin/python3 tests/booted/demo.py --installer "$installer"
