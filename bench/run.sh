#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks in release mode and runs them: every pair in one run,
# each benchmark repeated in rounds, then the ratio table (the medians, with
# the spread of the ratios over the rounds) and the plot. The JSON files
# keep every round; the console shows the aggregates.
#
#   bench/run.sh [benchmark flags ...]
#   QUARVEL_BENCH_BUILD_DIR=DIR   build tree (default: build/dev, the dev
#                                 preset's Release tree)
#   QUARVEL_BENCH_REPETITIONS=N   repetitions of each benchmark (default 15)
#   QUARVEL_BENCH_MIN_TIME=S      seconds of each repetition (default 0.1)
#   QUARVEL_BENCH_CPU=N           the CPU of the string benchmarks (default:
#                                 the least shared one, by a short probe)
#   QUARVEL_BENCH_PLOT=FILE       the plot (default: the build tree's
#                                 bench/performance.png; README uses
#                                 docs/performance.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUARVEL_BENCH_BUILD_DIR:-$root/build/dev}
reps=${QUARVEL_BENCH_REPETITIONS:-15}
min_time=${QUARVEL_BENCH_MIN_TIME:-0.1}
plot=${QUARVEL_BENCH_PLOT:-$build/bench/performance.png}

bash "$root/scripts/deps.sh" build plot
if [ -z "${QUARVEL_BENCH_BUILD_DIR:-}" ]; then
  (cd "$root" && cmake --preset dev) >/dev/null
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target quarvel_bench
# Repetitions interleaved at random, so that a slow spell of the machine
# falls on every implementation alike rather than on one of a pair. The
# one-thread string benchmarks run pinned to one CPU, where available, so
# that a migration between CPUs does not land inside a measurement; the
# GetRandom benchmarks need every CPU for their 16 threads.
run() {
  local json=$1 filter=$2
  shift 2
  "$@" "$build/bench/quarvel_bench" --benchmark_repetitions="$reps" \
    --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true --benchmark_filter="$filter" \
    --benchmark_out="$json" --benchmark_out_format=json "${flags[@]}"
}
flags=("$@")
# On a virtual machine, some CPUs share their physical core with another
# guest at times, which slows vector code far more than the plain loops. A
# short probe of the SSE2 fill on each CPU finds the one least shared right
# now; QUARVEL_BENCH_CPU=N chooses one instead.
quietest_cpu() {
  "$python" - "$build/bench/quarvel_bench" <<'PROBE'
import json, os, subprocess, sys
best = None
for cpu in sorted(os.sched_getaffinity(0)):
    out = subprocess.run(["taskset", "-c", str(cpu), sys.argv[1],
                          "--benchmark_filter=^RandomStr/baseline/4096$",
                          "--benchmark_min_time=0.05", "--benchmark_format=json"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        continue
    t = json.loads(out.stdout)["benchmarks"][0]["real_time"]
    if best is None or t < best[0]:
        best = (t, cpu)
print(best[1] if best else "")
PROBE
}
# Debian's interpreter, which has python3-matplotlib, before any other.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
pin=()
if command -v taskset > /dev/null; then
  cpu=${QUARVEL_BENCH_CPU:-$(quietest_cpu)}
  if [ -n "$cpu" ]; then
    echo "Pinning the one-thread string benchmarks to CPU $cpu"
    pin=(taskset -c "$cpu")
  fi
fi
strings_json=$build/bench/strings.json
numbers_json=$build/bench/numbers.json
run "$strings_json" '^RandomStr' "${pin[@]}"
run "$numbers_json" '^GetRandom'
echo
"$python" "$root/bench/ratios.py" "$strings_json" "$numbers_json" --plot "$plot"
