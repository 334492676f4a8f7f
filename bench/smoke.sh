#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short pass over every benchmark and the ratio script: checks that the
# suite runs, that its implementations agree, and that the JSON output
# turns into the table. Times nothing worth reading.
#
#   bench/smoke.sh QUARVEL_BENCH OUT_DIR
set -euo pipefail
bench=$1
out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
json=$out/smoke.json
timeout 100 "$bench" --benchmark_min_time=0.001 \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null
table=$(python3 "$here/ratios.py" "$json")
echo "$table"
# Every pair the table is built from must have been measured.
if grep -q 'n/a' <<<"$table"; then
  echo "smoke.sh: a benchmark of the table is missing" >&2
  exit 1
fi
