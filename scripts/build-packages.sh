#!/bin/bash
# Prints "PACKAGE VERSION", a line each, for the build packages installed here
# (cmake/build-packages.list): what the static libcurl and a build folder are
# stamped with, so that either is made again after one of them changes.
# Exits non-zero when one of them is not installed.
set -euo pipefail
mapfile -t names < <(grep -v -e '^#' -e '^$' "$(dirname "${BASH_SOURCE[0]}")/../cmake/build-packages.list")
exec dpkg-query -W -f='${Package} ${Version}\n' "${names[@]}"
