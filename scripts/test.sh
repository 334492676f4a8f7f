#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the project and runs every test, then repeats the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/test.sh            build trees: build/ and build-asan/
#   QUARVEL_BUILD_DIR=DIR      use DIR and DIR-asan instead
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

# step: hardening (thread sanitizer, fuzzing)
# step: packaging (Debian package install and removal)

step "all tests"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
