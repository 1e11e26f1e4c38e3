#!/bin/bash
# Hardening jobs, run by scripts/test.sh after the main tests:
#  1. every libFuzzer target (tests/fuzz) for ZAV_FUZZ_SECONDS each (default 60);
#  2. the unit tests of an AddressSanitizer + UndefinedBehaviorSanitizer build
#     (preset "asan": linked dynamically, the shipped executable stays static);
#  3. the end-to-end tests against that build's installer, with every
#     sanitizer report written to a file, and any file there failing the job.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
fuzz_seconds="${ZAV_FUZZ_SECONDS:-60}"

echo "== fuzzing: ${fuzz_seconds} s per target"
CXX=clang++ cmake -S tests/fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2
tests/fuzz/run.sh build-fuzz "$fuzz_seconds"

echo "== sanitizer build: unit tests"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

echo "== sanitizer build: end-to-end tests"
logs="$root/build-asan/sanitizer-reports"
rm -rf "$logs"
mkdir -p "$logs"
# The harness gives the installer a clean environment, so the options travel
# in a wrapper that the tests run in its place (exec keeps the process id).
# -p: the not-root test runs it with a real user id other than 0 and an
# effective id of 0; without -p the shell drops to the real id and then
# cannot reach a checkout under a root-only folder (mktemp -d).
wrapper="$root/build-asan/Trovandel_Linux.sanitized"
cat >"$wrapper" <<WRAPPER
#!/bin/sh -p
ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:log_path=$logs/asan \\
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan \\
exec "$root/build-asan/Trovandel_Linux" "\$@"
WRAPPER
chmod 755 "$wrapper"
# The slow cases only wait longer on paths that the others already run.
ZAV_INSTALLER="$wrapper" ZAV_SANITIZED=1 \
  /usr/bin/python3 -m pytest -p no:cacheprovider -m "not slow" tests/e2e
if [ -n "$(ls -A "$logs")" ]; then
  echo "sanitizer reports from end-to-end runs:" >&2
  cat "$logs"/* >&2
  exit 1
fi
echo "== hardening: clean"
