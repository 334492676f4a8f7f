#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the project, runs the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, fuzzes the exports
# for a bounded time, builds, installs and purges the Debian package, and
# finally runs every CTest test of the main build (unit, module, Firebird
# embedded and SuperServer, UDR, soaks, Windows DLLs under Wine, packaging).
#
#   scripts/test.sh            build trees: build/, build-asan/, build-tsan/,
#                              build-fuzz/ and build-deb/
#   QUARVEL_BUILD_DIR=DIR      use DIR, DIR-asan, ... instead
#   QUARVEL_FUZZ_SECONDS=N     fuzzing time (default 90)
#   CI=true                    warnings are errors
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUARVEL_BUILD_DIR:-$root/build}
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = true ] && werror=ON

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
bash "$root/scripts/deps.sh"

step "build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARVEL_WERROR=$werror
cmake --build "$build" -j "$jobs"

step "address and undefined-behaviour sanitizers ($build-asan)"
cmake -S "$root" -B "$build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARVEL_WERROR=$werror -DQUARVEL_SANITIZE=address,undefined
cmake --build "$build-asan" -j "$jobs"
ctest --test-dir "$build-asan" -L unit -j "$jobs" --output-on-failure

step "thread sanitizer ($build-tsan)"
bash "$root/scripts/hardening.sh" tsan "$build-tsan"

step "fuzzing for ${QUARVEL_FUZZ_SECONDS:-90} s ($build-fuzz)"
bash "$root/scripts/hardening.sh" fuzz "$build-fuzz"

step "Debian package: build, dpkg -i, query in Firebird, purge ($build-deb)"
bash "$root/scripts/check-deb.sh" "$build-deb"

step "all tests"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
