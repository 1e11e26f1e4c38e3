#!/bin/bash
# The whole test run from a fresh clone, as root: dependencies, the test build
# (build-test/), unit and end-to-end tests, booted systems, hardening jobs.
#
# The end-to-end and booted cases run side by side (pytest-xdist; how many:
# scripts/test-workers.sh, or ZAV_TEST_WORKERS), each in namespaces of its
# own. What only computes (the sanitizer and fuzz builds, the fuzzing) runs at
# the lowest priority beside the cases, which mostly wait. Each phase's time
# is printed at the end, also when a phase fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

phase_names=()
phase_times=()
background_pid=""
background_name=""
background_started=0
background_log=""
total_started=$SECONDS

clock() {
  printf "%d:%02d" $(($1 / 60)) $(($1 % 60))
}

report_times() {
  local status=$?
  if [[ -n $background_pid ]]; then
    # Left running by a failed phase: ended here, with whatever it started.
    kill -- "-$background_pid" 2>/dev/null || kill "$background_pid" 2>/dev/null || true
    wait "$background_pid" 2>/dev/null || true
    phase_names+=("$background_name (stopped)")
    phase_times+=($((SECONDS - background_started)))
  fi
  echo
  echo "== time per phase (m:ss; [beside] ran beside the phases after it)"
  local i
  for i in "${!phase_names[@]}"; do
    printf "  %-44s %s\n" "${phase_names[$i]}" "$(clock "${phase_times[$i]}")"
  done
  printf "  %-44s %s\n" "whole test command" "$(clock $((SECONDS - total_started)))"
  ((status == 0)) || echo "== FAILED (exit $status)"
}
trap report_times EXIT

# phase NAME COMMAND...: runs the command in the foreground and times it.
phase() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "== $name"
  "$@" || status=$?
  phase_names+=("$name")
  phase_times+=($((SECONDS - started)))
  return "$status"
}

# beside LOG NAME COMMAND...: starts the command at the lowest priority, in a
# process group of its own, its output to build-test/LOG.log, shown when it is
# waited for.
beside() {
  background_log="$root/build-test/$1.log"
  background_name="[beside] $2"
  shift 2
  echo "== $background_name (log: $background_log)"
  background_started=$SECONDS
  setsid nice -n 19 "$@" >"$background_log" 2>&1 &
  background_pid=$!
}

# wait_beside: waits for the command started by beside, shows its output.
wait_beside() {
  local status=0
  wait "$background_pid" || status=$?
  background_pid=""
  phase_names+=("$background_name")
  phase_times+=($((SECONDS - background_started)))
  echo "== $background_name: output"
  cat "$background_log"
  return "$status"
}

build_and_check() {
  cmake --preset release ${ZAV_TEST_PORT:+"-DZAV_TEST_PORT=$ZAV_TEST_PORT"}
  cmake --build --preset release
  file build-test/Trovandel_Linux | grep -q "statically linked" || {
    echo "Trovandel_Linux is not statically linked" >&2
    return 1
  }
}

phase "dependencies" scripts/install-deps.sh test
workers=$(scripts/test-workers.sh)
echo "== $workers cases side by side (scripts/test-workers.sh)"
phase "test build" build_and_check
phase "unit tests" ctest --preset release
beside hardening-builds "sanitizer and fuzz builds" scripts/ci-hardening.sh asan-build fuzz-build
phase "end-to-end, catalog and build-settings cases" \
  /usr/bin/python3 -m pytest -p no:cacheprovider -n "$workers" --dist loadgroup \
  tests/support/catalog tests/build tests/e2e
phase "(waiting for the builds beside)" wait_beside
beside fuzzing "fuzzing" scripts/ci-hardening.sh fuzz
phase "sanitized end-to-end cases" env ZAV_TEST_WORKERS="$workers" scripts/ci-hardening.sh asan-e2e
phase "booted systems" /usr/bin/python3 -m pytest -p no:cacheprovider -n "${ZAV_BOOTED_WORKERS:-3}" \
  --dist loadgroup tests/booted
phase "(waiting for the fuzzing beside)" wait_beside
echo "== all tests passed"
