#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing
# (scripts/deps.sh), then runs one CMake workflow preset after another
# (configure, build, test; CMakePresets.json), each in build/<preset>:
#
#   dev or ci     the native build and its full suite: unit, Firebird
#                 embedded and SuperServer, UDR, soaks, packaging, bench smoke
#                 (ci, with warnings as errors, under CI=true)
#   asan, tsan    the unit tests under AddressSanitizer with UBSan, and under
#                 ThreadSanitizer
#   fuzz          a bounded libFuzzer run (QUARVEL_FUZZ_SECONDS, default 90)
#   deb           the Debian package: build, dpkg -i, query in Firebird, purge
#   mingw-i686, mingw-x86_64
#                 the Windows DLLs and their tests under Wine
#   linux-aarch64, linux-s390x
#                 the module for 64-bit Arm and for a big-endian CPU, and the
#                 unit tests under qemu-user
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
[ ${#presets[@]} -eq 0 ] && presets=("$native" asan tsan fuzz deb mingw-i686 mingw-x86_64 linux-aarch64 linux-s390x)

# CTest runs one test at a time unless told otherwise; Ninja builds on
# every core by itself.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

printf '\n== dependencies\n'
bash scripts/deps.sh

failed=()
for preset in "${presets[@]}"; do
  printf '\n== %s\n' "$preset"
  start=$SECONDS
  if cmake --workflow --preset "$preset"; then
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
