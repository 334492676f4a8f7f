# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Builds and runs the consumers of an installed quarvel. Source from bash,
# or run one function as a command (bash consumer.sh FUNCTION ARG...);
# every command runs under a timeout, and a failure ends the caller (set -e).

# The C host checks the module against the tests' reference stepper
# (tests/reference.h) and the known answers generated in the quarvel build
# tree BUILD (BUILD/generated/known_answers.h): test data, not part of the
# installation.

# consumer_find_package WORK PACKAGE_DIR BUILD [CMAKE_ARG...]
#   Configures this folder's CMake project in WORK/cmake with the given
#   arguments, checks that find_package took the package from PACKAGE_DIR,
#   builds it and runs the C host on the installed module.
consumer_find_package() {
  local work=$1 want=$2 build=$3 here found
  shift 3
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  timeout -s KILL 120 cmake -S "$here" -B "$work/cmake" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    "-DQUARVEL_TEST_INCLUDE_DIRS=$here/..;$build/generated" "$@" \
    > "$work/cmake-configure.log"
  found=$(sed -n 's/^quarvel_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
  if [ "$found" != "$want" ]; then
    echo "consumer: find_package found '$found', want '$want'" >&2
    return 1
  fi
  timeout -s KILL 240 cmake --build "$work/cmake" -j 2 > "$work/cmake-build.log"
  timeout -s KILL 30 "$work/cmake/c_host"
}

# consumer_pkg_config WORK CC BUILD [PKG_CONFIG_OPTION...]
#   Builds the C host with CC and nothing but what pkg-config (with the
#   options given) says of quarvel, and runs it on the module it names.
consumer_pkg_config() {
  local work=$1 cc=$2 build=$3 here module
  shift 3
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  module=$(pkg-config "$@" --variable=module quarvel)
  local cflags=()
  read -ra cflags <<< "$(pkg-config "$@" --cflags quarvel)"
  timeout -s KILL 60 "$cc" "${cflags[@]}" -I"$here/.." -I"$build/generated" \
    -DQUARVEL_MODULE_PATH="\"$module\"" \
    "$here/../c_host.c" -o "$work/pc_host" -ldl
  timeout -s KILL 30 "$work/pc_host"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  "$@"
fi
