#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the reliability figures that the last runs wrote; nothing here is
# measured or typed in by hand, and each figure is the run's own count:
#
#   scripts/reliability.sh [DEV [TSAN [FUZZ]]]
#       build trees of the presets dev (or ci), tsan and fuzz
#       (default build/dev, or build/ci where there is no build/dev;
#       build/tsan, build/fuzz)
#
#   DEV/reliability/load-soak.txt         load_soak (label soak)
#   DEV/reliability/server-soak.txt       server_soak (labels firebird, soak)
#   TSAN/reliability/thread-draws.txt     Module.ConcurrentDrawsReceiveEachStepExactlyOnce
#   TSAN/reliability/thread-strings.txt   Module.ConcurrentStringsTakeExactlyTheirSteps
#   TSAN/reliability/tsan-unit.xml        the tsan test preset's JUnit report
#   FUZZ/reliability/fuzz.txt             the fuzz preset's fuzz_run
#
# Exits non-zero when a figure is missing or shows a fault.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=$root/build/dev
[ -d "$native" ] || native=$root/build/ci
dev=${1:-$native}
tsan=${2:-$root/build/tsan}
fuzzdir=${3:-$root/build/fuzz}
status=0

# The value of KEY in a key=value FILE.
value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

# 1234567 -> 1,234,567
grouped() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

# Prints "LABEL: not run" and remembers the gap when FILE is missing.
have() {
  [ -f "$2" ] && return 0
  printf '%-18s not run (no %s)\n' "$1:" "$2"
  status=1
  return 1
}

# Marks the run as faulty when ACTUAL differs from WANTED.
expect() { [ "$1" = "$2" ] || status=1; }

fuzz=$fuzzdir/reliability/fuzz.txt
if have "Fuzzing" "$fuzz"; then
  printf '%-18s %s inputs in %s s, %s calls checked against the reference stepper (%s over-long strings left out), corpus %s inputs, %s findings (libFuzzer, ASan + UBSan)\n' \
    "Fuzzing:" "$(grouped "$(value "$fuzz" executions)")" "$(value "$fuzz" seconds)" \
    "$(grouped "$(value "$fuzz" calls)")" "$(grouped "$(value "$fuzz" long_skipped)")" \
    "$(grouped "$(value "$fuzz" corpus)")" "$(value "$fuzz" findings)"
  expect "$(value "$fuzz" findings)" 0
fi

# The thread tests under ThreadSanitizer: the counts each test wrote, and
# from the JUnit report its verdict and the sanitizer reports in its output.
junit=$tsan/reliability/tsan-unit.xml
verdict_of() {
  awk -v want="$1" '
    /<testcase / { inside = index($0, "name=\"" want "\"") > 0; failed = 0; reports = 0
                   run = /status="run"/ }
    inside && /<failure/ { failed = 1 }
    inside && /WARNING: ThreadSanitizer/ { reports++ }
    inside && /<\/testcase>/ { print ((run && !failed) ? "passed" : "FAILED"), reports; exit }' "$junit"
}
if have "Thread races" "$junit"; then
  for test in draws strings; do
    figures=$tsan/reliability/thread-$test.txt
    have "Thread races" "$figures" || continue
    case $test in
      draws) name=Module.ConcurrentDrawsReceiveEachStepExactlyOnce
        what="draws" count=$(value "$figures" draws) ;;
      strings) name=Module.ConcurrentStringsTakeExactlyTheirSteps
        what="string/draw pairs ($(grouped "$(value "$figures" steps)") steps)"
        count=$(value "$figures" pairs) ;;
    esac
    read -r verdict reports < <(verdict_of "$name" || true)
    printf '%-18s %s threads x %s = %s %s under ThreadSanitizer: %s lost, %s repeated, %s reports, test %s\n' \
      "Thread races:" "$(value "$figures" threads)" "$(grouped "$(value "$figures" per_thread)")" \
      "$(grouped "$count")" "$what" "$(value "$figures" lost)" "$(value "$figures" repeated)" \
      "${reports:-?}" "${verdict:-not in $junit}"
    expect "$(value "$figures" lost)/$(value "$figures" repeated)/${reports:-?}/${verdict:-}" 0/0/0/passed
  done
fi

load=$dev/reliability/load-soak.txt
if have "Load/unload" "$load"; then
  printf '%-18s %s cycles of dlopen/draws/dlclose: %s at state 0, %s unmapped; growth %s mappings, %s pages, %s descriptors\n' \
    "Load/unload:" "$(grouped "$(value "$load" cycles)")" "$(grouped "$(value "$load" fresh_loads)")" \
    "$(grouped "$(value "$load" unmapped)")" "$(value "$load" maps_growth)" \
    "$(value "$load" vm_growth_pages)" "$(value "$load" fd_growth)"
  expect "$(value "$load" maps_growth)/$(value "$load" vm_growth_pages)/$(value "$load" fd_growth)" 0/0/0
fi

server=$dev/reliability/server-soak.txt
if have "Server soak" "$server"; then
  udr_final=$(value "$server" final_sequence_udr)
  printf '%-18s %s s, %s clients + 1 reseeding (%s), %s calls served, %s server faults, %s client errors, final sequence %s%s\n' \
    "Server soak:" "$(value "$server" seconds)" "$(value "$server" clients)" \
    "$(value "$server" interfaces)" "$(grouped "$(value "$server" calls)")" \
    "$(value "$server" server_faults)" "$(value "$server" client_errors)" \
    "$(value "$server" final_sequence)" "${udr_final:+ (UDR: $udr_final)}"
  expect "$(value "$server" server_faults)/$(value "$server" client_errors)" 0/0
fi

exit "$status"
