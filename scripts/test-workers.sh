#!/bin/bash
# How many test cases run side by side (pytest-xdist workers): sized by what
# the cases wait on, not by the cores. An end-to-end case mostly sleeps (the
# installer's real pauses, a stand-in's answer, the catalog): it computes for
# about a sixth of its length, so each core holds six. Memory bounds it too:
# a case with its catalog and worker takes up to about 300 MB (the cases with
# big replies, up to 1.5 GB each, run two at a time), and 3 GB stay free.
# ZAV_TEST_WORKERS, when set, is used as it is.
set -euo pipefail
if [[ -n ${ZAV_TEST_WORKERS:-} ]]; then
  echo "$ZAV_TEST_WORKERS"
  exit 0
fi
cores=$(nproc)
available_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
by_cores=$((6 * cores))
by_memory=$(((available_mb - 3072) / 300))
workers=$((by_cores < by_memory ? by_cores : by_memory))
echo $((workers < 2 ? 2 : workers))
