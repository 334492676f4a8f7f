#!/usr/bin/env bash
# The hardening passes that need build trees of their own:
#
#   scripts/hardening.sh tsan DIR    ThreadSanitizer build of the unit tests
#                                    (the thread-race tests among them) in DIR
#   scripts/hardening.sh fuzz DIR    Clang + AddressSanitizer + UBSan build of
#                                    the fuzz target in DIR, run for a bounded
#                                    time over the committed seed corpus
#
#   QUARVEL_FUZZ_SECONDS=N    fuzzing time (default 90)
#   CI=true                   warnings are errors
#
# Each writes its figures to DIR/reliability/ for scripts/reliability.sh and
# exits non-zero on any finding.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = true ] && werror=ON

usage() { echo "usage: $0 tsan|fuzz BUILD_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
mode=$1
# Absolute, since ctest resolves its report path against the build tree.
mkdir -p "$2"
build=$(cd "$2" && pwd)
figures=$build/reliability

# Configures and builds a tree; the remaining arguments go to cmake.
configure_and_build() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR="$werror" "$@"
  cmake --build "$build" -j "$jobs"
  mkdir -p "$figures"
}

# The unit tests under ThreadSanitizer; the JUnit report records which race
# tests ran and passed.
run_tsan() {
  configure_and_build -DQUARVEL_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$build" -L unit -j "$jobs" --output-on-failure \
    --output-junit "$figures/tsan-unit.xml"
}

# A bounded libFuzzer run. New inputs go to a working corpus in the build
# tree, so the committed seeds stay as they are; a finding is saved under
# DIR/fuzz-artifacts/ and fails the run.
run_fuzz() {
  local seconds=${QUARVEL_FUZZ_SECONDS:-90}
  [[ $seconds =~ ^[0-9]+$ ]] || { echo "QUARVEL_FUZZ_SECONDS must be a number" >&2; exit 2; }
  configure_and_build -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUARVEL_SANITIZE=address,undefined -DQUARVEL_FUZZ=ON -DBUILD_TESTING=OFF
  local work=$build/fuzz-corpus artifacts=$build/fuzz-artifacts log=$figures/fuzz.log
  mkdir -p "$work" "$artifacts"
  rm -f "$figures/fuzz.txt"
  local rc=0
  timeout -s KILL $((seconds + 120)) "$build/quarvel_fuzz" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus" > "$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzzing failed (exit $rc); the input is in $artifacts" >&2
    exit 1
  fi
  local done_line calls
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1)
  calls=$(sed -n 's/^quarvel_fuzz: calls=\([0-9]*\) long_skipped=\([0-9]*\)$/calls=\1 long_skipped=\2/p' "$log" | tail -n 1)
  if [ -z "$done_line" ] || [ -z "$calls" ]; then
    echo "no figures in $log" >&2
    exit 1
  fi
  {
    echo "$done_line" | awk '{print "executions=" $2; print "seconds=" $5}'
    echo "$calls" | tr ' ' '\n'
    echo "corpus=$(find "$work" -type f | wc -l)"
    echo "findings=0"
  } > "$figures/fuzz.txt"
  cat "$figures/fuzz.txt"
}

case "$mode" in
  tsan) run_tsan ;;
  fuzz) run_fuzz ;;
  *) usage ;;
esac
