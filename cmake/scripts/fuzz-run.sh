#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A bounded libFuzzer run of the fuzz target, the test fuzz_run of the
# `fuzz` preset. New inputs go to a working corpus in the build tree, so the
# committed seeds stay as they are; a finding is saved under
# BUILD/fuzz-artifacts/ and fails the run. The figures of the run go to
# BUILD/reliability/fuzz.txt for scripts/reliability.sh, each read from the
# run's own output or from the folders it wrote.
#
#   cmake/scripts/fuzz-run.sh QUARVEL_FUZZ BUILD SEED_CORPUS
#   QUARVEL_FUZZ_SECONDS=N    fuzzing time (default 90)
set -euo pipefail

[ $# -eq 3 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
fuzzer=$1
build=$2
seeds=$3
seconds=${QUARVEL_FUZZ_SECONDS:-90}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "QUARVEL_FUZZ_SECONDS must be a number" >&2; exit 2; }

figures=$build/reliability
work=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
log=$figures/fuzz.log
mkdir -p "$figures" "$work"
# The findings of this run only.
rm -rf "$artifacts"
mkdir -p "$artifacts"
rm -f "$figures/fuzz.txt"

rc=0
timeout -s KILL $((seconds + 120)) "$fuzzer" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" "$seeds" > "$log" 2>&1 || rc=$?

findings=$(find "$artifacts" -type f | wc -l)
done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 || true)
calls=$(sed -n 's/^quarvel_fuzz: calls=\([0-9]*\) long_skipped=\([0-9]*\)$/calls=\1 long_skipped=\2/p' "$log" | tail -n 1)
{
  if [ -n "$done_line" ]; then
    echo "$done_line" | awk '{print "executions=" $2; print "seconds=" $5}'
  fi
  [ -n "$calls" ] && echo "$calls" | tr ' ' '\n'
  echo "corpus=$(find "$work" -type f | wc -l)"
  echo "findings=$findings"
} > "$figures/fuzz.txt"
cat "$figures/fuzz.txt"

if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ]; then
  tail -n 40 "$log" >&2
  echo "fuzzing failed (exit $rc, $findings findings); the inputs are in $artifacts" >&2
  exit 1
fi
if [ -z "$done_line" ] || [ -z "$calls" ]; then
  echo "no figures in $log" >&2
  exit 1
fi
