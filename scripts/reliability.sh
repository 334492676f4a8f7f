#!/usr/bin/env bash
# Prints the reliability figures that the last runs wrote; nothing here is
# measured or typed in by hand:
#
#   scripts/reliability.sh [BUILD_DIR]    default: $QUARVEL_BUILD_DIR or build/
#
#   BUILD/reliability/load-soak.txt       load_soak (CTest, label soak)
#   BUILD/reliability/server-soak.txt     server_soak (CTest, labels firebird, soak)
#   BUILD-tsan/reliability/tsan-unit.xml  scripts/hardening.sh tsan BUILD-tsan
#   BUILD-fuzz/reliability/fuzz.txt       scripts/hardening.sh fuzz BUILD-fuzz
#
# The sizes of the thread-race tests are read from their source,
# tests/module_test.cpp. Exits non-zero when a figure is missing or shows a
# fault.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${QUARVEL_BUILD_DIR:-$root/build}}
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

fuzz=$build-fuzz/reliability/fuzz.txt
if have "Fuzzing" "$fuzz"; then
  printf '%-18s %s inputs in %s s, %s calls checked against the reference stepper, %s findings (libFuzzer, ASan + UBSan)\n' \
    "Fuzzing:" "$(grouped "$(value "$fuzz" executions)")" "$(value "$fuzz" seconds)" \
    "$(grouped "$(value "$fuzz" calls)")" "$(value "$fuzz" findings)"
  expect "$(value "$fuzz" findings)" 0
fi

# The thread tests: name, then "threads x per-thread" from the source, then
# the ThreadSanitizer run's verdict from its JUnit report.
junit=$build-tsan/reliability/tsan-unit.xml
if have "Thread races" "$junit"; then
  threads=$(sed -n 's/^constexpr int kThreads = \([0-9]*\);.*/\1/p' "$root/tests/module_test.cpp")
  while read -r name per_thread; do
    verdict=$(awk -v want="Module.$name" '
      /<testcase / { inside = index($0, "name=\"" want "\"") > 0; failed = 0; run = /status="run"/ }
      inside && /<failure/ { failed = 1 }
      inside && /<\/testcase>/ { print (run && !failed) ? "passed" : "FAILED"; exit }' "$junit")
    case $name in
      *Draws*) what="draws" clean="0 lost, 0 repeated, 0 reports" ;;
      *) what="string/draw pairs" clean="0 steps lost or repeated, 0 reports" ;;
    esac
    [ "${verdict:-}" = passed ] || clean="${verdict:-not run} (see $junit)"
    printf '%-18s %s threads x %s = %s %s under ThreadSanitizer: %s\n' "Thread races:" \
      "$threads" "$(grouped "$per_thread")" "$(grouped $((threads * per_thread)))" "$what" "$clean"
    expect "${verdict:-}" passed
  done < <(awk '
    /^TEST_F\(Module, Concurrent/ { sub(/^TEST_F\(Module, /, ""); sub(/\).*/, ""); name = $0 }
    name != "" && /constexpr int kPerThread = / { gsub(/[^0-9]/, ""); print name, $0; name = "" }
  ' "$root/tests/module_test.cpp")
fi

load=$build/reliability/load-soak.txt
if have "Load/unload" "$load"; then
  printf '%-18s %s cycles of dlopen/draws/dlclose: %s at state 0, %s unmapped; growth %s mappings, %s pages, %s descriptors\n' \
    "Load/unload:" "$(grouped "$(value "$load" cycles)")" "$(grouped "$(value "$load" fresh_loads)")" \
    "$(grouped "$(value "$load" unmapped)")" "$(value "$load" maps_growth)" \
    "$(value "$load" vm_growth_pages)" "$(value "$load" fd_growth)"
  expect "$(value "$load" maps_growth)/$(value "$load" vm_growth_pages)/$(value "$load" fd_growth)" 0/0/0
fi

server=$build/reliability/server-soak.txt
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
