#!/bin/bash
# The whole test run from a fresh clone, as root: dependencies, the test build
# (build-test/), unit and end-to-end tests, booted systems, hardening jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset release ${ZAV_TEST_PORT:+"-DZAV_TEST_PORT=$ZAV_TEST_PORT"}
cmake --build --preset release
file build-test/Trovandel_Linux | grep -q "statically linked" || { echo "Trovandel_Linux is not statically linked" >&2; exit 1; }
ctest --preset release
/usr/bin/python3 -m pytest -p no:cacheprovider tests/support/catalog tests/build tests/e2e
/usr/bin/python3 -m pytest -p no:cacheprovider tests/booted
scripts/ci-hardening.sh
