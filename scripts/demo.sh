#!/bin/bash
# Demonstration run, as root: builds the installer for the local test deployment
# (with the stand-in client package), starts the test catalog with a demonstration
# account, boots a disposable Debian with systemd-nspawn and runs the installer
# there, in this terminal, for real (tests/booted/demo.py). Nothing on this
# machine is installed or changed besides the build and the cached Debian root
# (/var/cache/trovandel-booted).
#
# Development: ZAV_INSTALLER=<own build> ZAV_TEST_PORT=<its port> scripts/demo.sh
# uses that executable instead of building build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -ne 0 ]]; then
  echo "Run as root: sudo scripts/demo.sh" >&2
  exit 1
fi
if [[ ! -t 0 || ! -t 1 ]]; then
  echo "The demonstration is interactive: run it in a terminal." >&2
  exit 1
fi
scripts/install-deps.sh
if [[ -n ${ZAV_INSTALLER:-} ]]; then
  installer=$ZAV_INSTALLER
else
  echo "Building the installer (build/Trovandel_Linux)..."
  cmake --preset release >/dev/null
  cmake --build --preset release --target Trovandel_Linux >/dev/null
  installer=build/Trovandel_Linux
fi
exec /usr/bin/python3 tests/booted/demo.py --installer "$installer"
