#!/bin/bash
# The whole test run from a fresh clone, as root: dependencies, the test build
# (build-test/), unit and end-to-end tests, booted systems, hardening jobs.
#
# The end-to-end and booted cases run side by side (pytest-xdist; how many:
# scripts/test-workers.sh, or ZAV_TEST_WORKERS), each in namespaces of its
# own. What only computes (the sanitizer and fuzz builds, the fuzzing) runs at
# the lowest priority beside the cases, which mostly wait; the booted systems
# run beside the sanitized cases. Each phase's time is printed at the end,
# also when a phase fails.
set -euo pipefail
cd "$(dirname "$0")/.."

phase_names=()
phase_times=()
phase_busy=()
phase_cpu=()
declare -A beside_pid beside_name beside_started beside_ticks
total_started=$SECONDS

clock() {
  printf "%d:%02d" $(($1 / 60)) $(($1 % 60))
}

# The machine's CPU ticks so far, "busy total" (every core; /proc/stat).
cpu_ticks() {
  local label user nice system idle iowait irq softirq steal
  read -r label user nice system idle iowait irq softirq steal _ </proc/stat
  local busy=$((user + nice + system + irq + softirq + steal))
  echo "$busy $((busy + idle + iowait))"
}

# busy_since "BUSY TOTAL": the share of the machine's CPU time used since then.
busy_since() {
  local then_busy then_total now_busy now_total
  read -r then_busy then_total <<<"$1"
  read -r now_busy now_total <<<"$(cpu_ticks)"
  local total=$((now_total - then_total))
  ((total > 0)) || total=1
  echo "$((100 * (now_busy - then_busy) / total))%"
}
total_ticks=$(cpu_ticks)
times_file=$(mktemp)

# children_cpu: sets children_seconds to the CPU seconds (user and system) of
# this script's children that have ended and been waited for: a phase's own
# processes, and a job beside once waited for. (times reports to the shell it
# runs in only, so neither this nor it may run in a command substitution.)
children_cpu() {
  local user sys
  times >"$times_file"
  read -r user sys < <(tail -n 1 "$times_file")
  children_seconds=$(awk -v u="$user" -v s="$sys" 'function secs(t, m) { split(t, m, /[ms]/); return m[1] * 60 + m[2] }
    BEGIN { printf "%d", secs(u) + secs(s) }')
}

report_times() {
  local status=$? log
  for log in "${!beside_pid[@]}"; do
    # Left running by a failed phase: ended here, with whatever it started.
    kill -- "-${beside_pid[$log]}" 2>/dev/null || true
    wait "${beside_pid[$log]}" 2>/dev/null || true
    phase_cpu+=("-")
    phase_names+=("${beside_name[$log]} (stopped)")
    phase_times+=($((SECONDS - beside_started[$log])))
    phase_busy+=("$(busy_since "${beside_ticks[$log]}")")
  done
  echo
  echo "== time per phase (m:ss; [beside]: ran beside the phases after it; own CPU: the user and system"
  echo "   time of the processes that ended while it ran, a job beside's included where it ended;"
  echo "   machine: the share of all cores busy meanwhile, whatever ran)"
  local i
  children_cpu
  for i in "${!phase_names[@]}"; do
    local own=${phase_cpu[$i]:--}
    [[ $own == - ]] || own=$(clock "$own")
    printf "  %-48s %5s  own CPU %6s  machine %4s\n" "${phase_names[$i]}" "$(clock "${phase_times[$i]}")" \
      "$own" "${phase_busy[$i]}"
  done
  printf "  %-48s %5s  own CPU %6s  machine %4s\n" "whole test command" "$(clock $((SECONDS - total_started)))" \
    "$(clock "$children_seconds")" "$(busy_since "$total_ticks")"
  rm -f "$times_file"
  ((status == 0)) || echo "== FAILED (exit $status)"
}
trap report_times EXIT

# phase NAME COMMAND...: runs the command in the foreground and times it.
phase() {
  local name=$1 started=$SECONDS ticks cpu status=0
  ticks=$(cpu_ticks)
  children_cpu
  cpu=$children_seconds
  shift
  echo "== $name"
  "$@" || status=$?
  phase_names+=("$name")
  phase_times+=($((SECONDS - started)))
  phase_busy+=("$(busy_since "$ticks")")
  children_cpu
  phase_cpu+=($((children_seconds - cpu)))
  return "$status"
}

# beside LOG NICENESS NAME COMMAND...: starts the command in a process group of
# its own at that niceness, its output to build-test/LOG.log, which
# wait_beside LOG shows.
beside() {
  local log=$1 niceness=$2
  beside_name[$log]="[beside] $3"
  shift 3
  mkdir -p build-test
  echo "== ${beside_name[$log]} (output: build-test/$log.log)"
  beside_started[$log]=$SECONDS
  beside_ticks[$log]=$(cpu_ticks)
  # A command started with & in a script starts with SIGINT and SIGQUIT
  # ignored, and the installer keeps signals ignored at its start: the cases
  # that signal it need them back.
  setsid env --default-signal=INT,QUIT nice -n "$niceness" "$@" >"build-test/$log.log" 2>&1 &
  beside_pid[$log]=$!
}

wait_beside() {
  local log=$1 status=0
  wait "${beside_pid[$log]}" || status=$?
  unset "beside_pid[$log]"
  phase_names+=("${beside_name[$log]}")
  phase_times+=($((SECONDS - beside_started[$log])))
  phase_busy+=("$(busy_since "${beside_ticks[$log]}")")
  phase_cpu+=("-")
  echo "== ${beside_name[$log]}: output"
  cat "build-test/$log.log"
  return "$status"
}

build_and_check() {
  cmake --build --preset release
  file build-test/Trovandel_Linux | grep -q "statically linked" || {
    echo "Trovandel_Linux is not statically linked" >&2
    return 1
  }
}

phase "dependencies" scripts/install-deps.sh test
workers=$(scripts/test-workers.sh)
echo "== $workers cases side by side (scripts/test-workers.sh)"
# The booted tests' Debian roots, where they are not cached yet: debootstrap
# mostly waits on the mirror, so they are made beside the builds instead of
# at the start of the booted systems.
beside roots 10 "the booted tests' Debian roots" /usr/bin/python3 tests/booted/debian_roots.py
# The fuzz targets need no libcurl: their build takes the core that making
# libcurl (mostly one process at a time) leaves idle.
beside fuzz-build 19 "fuzz build" scripts/ci-hardening.sh fuzz-build
# Configuring makes the static libcurl (once, in .cache): every other build
# shares it, so it is made first, at full priority.
phase "test build: configure, static libcurl" \
  cmake --preset release ${ZAV_TEST_PORT:+"-DZAV_TEST_PORT=$ZAV_TEST_PORT"}
# Computing only, at the lowest priority: uses what the test build, the unit
# tests and then the cases leave idle.
beside asan-build 19 "sanitizer build" scripts/ci-hardening.sh asan-build
beside portable-build 19 "portability test's build" /usr/bin/python3 tests/booted/portable_build.py
phase "test build" build_and_check
# The unit tests mostly wait on local servers and timeouts: four at a time.
phase "unit tests" ctest --preset release --parallel 4
phase "end-to-end, catalog and build-settings cases" \
  /usr/bin/python3 -m pytest -p no:cacheprovider -n "$workers" --dist loadgroup --durations=20 \
  tests/support/catalog tests/build tests/e2e
phase "(waiting for the portability test's build)" wait_beside portable-build
phase "(waiting for the booted tests' Debian roots)" wait_beside roots
# The booted systems beside what follows: their guests compute in bursts
# (the admin's builds) and otherwise wait on boots, apt and pauses, as the
# sanitized cases wait; the fuzzing at the lowest priority takes what is left.
beside booted 0 "booted systems" /usr/bin/python3 -m pytest -p no:cacheprovider \
  -n "${ZAV_BOOTED_WORKERS:-3}" --dist loadgroup --durations=0 tests/booted
phase "(waiting for the fuzz build)" wait_beside fuzz-build
phase "(waiting for the sanitizer build)" wait_beside asan-build
beside fuzzing 19 "fuzzing" scripts/ci-hardening.sh fuzz
phase "sanitized end-to-end cases" env ZAV_TEST_WORKERS="$workers" scripts/ci-hardening.sh asan-e2e
phase "(waiting for the booted systems)" wait_beside booted
phase "(waiting for the fuzzing)" wait_beside fuzzing
echo "== all tests passed"
