#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, from a fresh clone: installs what is missing
# (scripts/deps.sh), then configures, builds and tests one tree after
# another, each from its configure preset of CMakePresets.json and in
# build/<preset>; a build or test preset of the same name, where there is
# one, says what that step does differently (a target, a label filter, an
# environment):
#
#   dev or ci     the native build and its full suite: unit, Firebird
#                 2.5 to 6.0 embedded and as servers, UDR, the upgrade paths,
#                 the Node client, soaks, packaging and installs, bench smoke
#                 (ci, with warnings as errors, under CI=true)
#   asan, tsan    the unit tests under AddressSanitizer with UBSan, and under
#                 ThreadSanitizer
#   fuzz          a bounded libFuzzer run (QUARVEL_FUZZ_SECONDS, default 90)
#   deb           the Debian 12 package, inside a private Debian 12 root
#                 (mmdebstrap): build, dpkg -i, query in Firebird, purge
#   deb13         the Debian 13 package: the same, in a Debian 13 root
#   mingw-i686, mingw-x86_64
#                 the Windows DLLs and their tests under Wine
#   linux-aarch64, linux-s390x
#                 both modules for 64-bit Arm and for a big-endian CPU: the
#                 unit tests, and Debian's Firebird 3.0 for that CPU with the
#                 modules loaded, under qemu-user
#
#   scripts/test.sh [PRESET...]    only these presets, in this order
#   CI=true                        warnings are errors in every preset
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

native=dev
if [ "${CI:-}" = true ]; then
  native=ci
  export QUARVEL_WERROR=ON
fi
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=("$native" asan tsan fuzz deb deb13 mingw-i686 mingw-x86_64 linux-aarch64 linux-s390x)

# CTest runs one test at a time unless told otherwise; Ninja builds on
# every core by itself.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

printf '\n== dependencies\n'
bash scripts/deps.sh

# The build and test presets there are, by name.
build_presets=$(cmake --list-presets=build 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
test_presets=$(cmake --list-presets=test 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
has() { printf '%s\n' "$1" | grep -qxF "$2"; }

# Configures, builds and tests PRESET's tree.
run_preset() {
  local preset=$1
  cmake --preset "$preset" || return 1
  if has "$build_presets" "$preset"; then
    cmake --build --preset "$preset" || return 1
  else
    cmake --build "build/$preset" || return 1
  fi
  if has "$test_presets" "$preset"; then
    ctest --preset "$preset"
  else
    ctest --test-dir "build/$preset" --output-on-failure --no-tests=error
  fi
}

failed=()
for preset in "${presets[@]}"; do
  printf '\n== %s\n' "$preset"
  start=$SECONDS
  if run_preset "$preset"; then
    printf '== %s: passed in %d s\n' "$preset" $((SECONDS - start))
  else
    printf '== %s: FAILED after %d s\n' "$preset" $((SECONDS - start))
    failed+=("$preset")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  printf '\nfailed presets: %s\n' "${failed[*]}" >&2
  exit 1
fi
printf '\nall presets passed: %s\n' "${presets[*]}"
