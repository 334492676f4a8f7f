#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: every pair in one run,
# each benchmark repeated, then the ratio table of the medians and the plot.
#
#   bench/run.sh [benchmark flags ...]
#   QUARVEL_BENCH_BUILD_DIR=DIR   build tree (default: build-bench/)
#   QUARVEL_BENCH_REPETITIONS=N   repetitions of each benchmark (default 5)
#   QUARVEL_BENCH_PLOT=FILE       the plot (default: the build tree's
#                                 bench/performance.png; README uses
#                                 docs/performance.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUARVEL_BENCH_BUILD_DIR:-$root/build-bench}
reps=${QUARVEL_BENCH_REPETITIONS:-5}
plot=${QUARVEL_BENCH_PLOT:-$build/bench/performance.png}

bash "$root/scripts/deps.sh" build plot
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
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
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_filter="$filter" \
    --benchmark_out="$json" --benchmark_out_format=json "${flags[@]}"
}
flags=("$@")
pin=()
if command -v taskset > /dev/null; then
  pin=(taskset -c "$(( $(nproc) - 1 ))")
fi
strings_json=$build/bench/strings.json
numbers_json=$build/bench/numbers.json
run "$strings_json" '^RandomStr' "${pin[@]}"
run "$numbers_json" '^GetRandom'
echo
# Debian's interpreter, which has python3-matplotlib, before any other.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$root/bench/ratios.py" "$strings_json" "$numbers_json" --plot "$plot"
