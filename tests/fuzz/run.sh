#!/bin/bash
# Runs the fuzz targets built in BUILD_DIR for SECONDS each.
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET...]     (default: every target)
# ZAV_FUZZ_JOBS targets run at a time (default 1: one after the other); each
# still runs its full SECONDS. The results are printed in the targets' order.
# New inputs go to BUILD_DIR/work/TARGET (the committed seeds in corpus/TARGET
# are only read); an input that breaks something is kept in BUILD_DIR/artifacts.
# Exit status 1 when any target found a crash, leak, undefined behaviour or
# broken property.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
seconds="${2:?seconds per target}"
shift 2
targets=("$@")
((${#targets[@]})) || targets=(json_tree login_reply group_list ab_reply book_merge menu_answer online_reply)
jobs="${ZAV_FUZZ_JOBS:-1}"

mkdir -p "$build/artifacts" "$build/logs"

# One target; its exit status goes to logs/TARGET.status.
fuzz() {
  local t=$1
  mkdir -p "$build/work/$t"
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$here/json.dict" -artifact_prefix="$build/artifacts/$t-" \
    "$build/work/$t" "$here/corpus/$t" >"$build/logs/$t.log" 2>&1
  echo $? >"$build/logs/$t.status"
}

running=0
for t in "${targets[@]}"; do
  rm -f "$build/logs/$t.status"
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$t" &
  running=$((running + 1))
done
wait

status=0
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  rc=$(cat "$build/logs/$t.status" 2>/dev/null || echo "?")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ $rc == 0 ]]; then
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, clean"
  else
    status=1
    echo "fuzz $t: FAILED (exit $rc) after ${runs:-?} runs; log: $log"
    grep -E -A 30 'property broken|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error' "$log" | head -n 60
    for a in "$build/artifacts/$t-"*; do
      [ -e "$a" ] && { echo "input $a:"; od -A d -c "$a" | head -n 20; }
    done
  fi
done
exit $status
