#!/bin/bash
# Hardening jobs, run by scripts/test.sh after the main tests:
#  1. every libFuzzer target (tests/fuzz) for ZAV_FUZZ_SECONDS each (default 60);
#  2. the unit tests of an AddressSanitizer + UndefinedBehaviorSanitizer build
#     (preset "asan": linked dynamically, the shipped executable stays static);
#  3. the end-to-end tests against that build's installer, with every
#     sanitizer report written to a file, and any file there failing the job.
#
#   scripts/ci-hardening.sh            all of them: the builds, then the fuzz
#                                      targets (at the lowest priority) while
#                                      the sanitized end-to-end cases run
#   scripts/ci-hardening.sh STEP...    only these steps, in this order:
#     asan-build   the sanitizer build and its unit tests
#     fuzz-build   the fuzz targets
#     fuzz         running them (ZAV_FUZZ_JOBS at a time, default: one per core)
#     asan-e2e     the end-to-end cases against the sanitizer build
#                  (ZAV_TEST_WORKERS side by side, see scripts/test-workers.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
fuzz_seconds="${ZAV_FUZZ_SECONDS:-60}"

fuzz_build() {
  echo "== fuzz targets: build"
  CXX=clang++ cmake -S tests/fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz -j2
}

fuzz() {
  echo "== fuzzing: ${fuzz_seconds} s per target"
  ZAV_FUZZ_JOBS="${ZAV_FUZZ_JOBS:-$(nproc)}" tests/fuzz/run.sh build-fuzz "$fuzz_seconds"
}

asan_build() {
  echo "== sanitizer build: unit tests"
  # The port the end-to-end cases' catalog listens on (ZAV_TEST_PORT), as in
  # the test build.
  cmake --preset asan ${ZAV_TEST_PORT:+"-DZAV_TEST_PORT=$ZAV_TEST_PORT"}
  cmake --build --preset asan
  ctest --preset asan --parallel 4
}

asan_e2e() {
  echo "== sanitizer build: end-to-end tests"
  local logs="$root/build-asan/sanitizer-reports"
  rm -rf "$logs"
  mkdir -p "$logs"
  # The harness gives the installer a clean environment, so the options travel
  # in a wrapper that the tests run in its place (exec keeps the process id).
  # -p: the not-root test runs it with a real user id other than 0 and an
  # effective id of 0; without -p the shell drops to the real id and then
  # cannot reach a checkout under a root-only folder (mktemp -d).
  local wrapper="$root/build-asan/Trovandel_Linux.sanitized"
  cat >"$wrapper" <<WRAPPER
#!/bin/sh -p
ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:log_path=$logs/asan \\
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan \\
exec "$root/build-asan/Trovandel_Linux" "\$@"
WRAPPER
  chmod 755 "$wrapper"
  # The slow cases only wait longer on paths that the others already run.
  local status=0
  ZAV_INSTALLER="$wrapper" ZAV_SANITIZED=1 \
    /usr/bin/python3 -m pytest -p no:cacheprovider -m "not slow" \
    -n "${ZAV_TEST_WORKERS:-$(scripts/test-workers.sh)}" --dist loadgroup tests/e2e || status=$?
  if [ -n "$(ls -A "$logs")" ]; then
    echo "sanitizer reports from end-to-end runs:" >&2
    cat "$logs"/* >&2
    return 1
  fi
  return "$status"
}

if (($# == 0)); then
  asan_build
  fuzz_build
  # The fuzz targets compute, the end-to-end cases mostly wait: side by side,
  # the fuzzing at the lowest priority. Each target still runs its full time.
  fuzz_log="$root/build-fuzz/fuzz-run.log"
  env --default-signal=INT,QUIT nice -n 19 "$0" fuzz >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
  e2e_status=0
  asan_e2e || e2e_status=$?
  fuzz_status=0
  wait "$fuzz_pid" || fuzz_status=$?
  cat "$fuzz_log"
  ((e2e_status == 0 && fuzz_status == 0)) || exit 1
  echo "== hardening: clean"
  exit 0
fi

for step in "$@"; do
  case "$step" in
    asan-build) asan_build ;;
    fuzz-build) fuzz_build ;;
    fuzz) fuzz ;;
    asan-e2e) asan_e2e ;;
    *) echo "usage: $0 [asan-build|fuzz-build|fuzz|asan-e2e]..." >&2; exit 2 ;;
  esac
done
