#!/usr/bin/env bash
# Installs a build into a staging folder and uses it as a consumer would:
# the Firebird copies of the modules, a CMake project that finds the
# package with find_package, and a C program built with pkg-config alone.
#
#   tests/packaging/check-install.sh BUILD WORK CC CXX
#
# BUILD is a configured and built tree; WORK is emptied and receives the
# staged installation (WORK/stage) and the consumer builds. Installing with
# DESTDIR keeps every file, the absolute Firebird folders included, inside
# WORK; the prefix given to --prefix is one that exists nowhere, so the
# consumer only works if the installed files find each other from where
# they are.
set -euo pipefail

[ $# -eq 4 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
build=$1
work=$2
cc=$3
cxx=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=/opt/quarvel-staged
stage=$work/stage
root=$stage$prefix

fail() { echo "check-install: $*" >&2; exit 1; }

# The value of a cache entry of BUILD (empty when unset).
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# Where an install destination lands in the stage: absolute folders below
# the stage, relative ones below the prefix.
staged_dir() {
  case $1 in
    /*) printf '%s\n' "$stage$1" ;;
    *) printf '%s\n' "$root/$1" ;;
  esac
}

# The installed copy must be a file of its own (the engine refuses links),
# mode 644, and byte for byte the built module.
check_module_copy() {
  local built=$1 installed=$2
  { [ -f "$installed" ] && [ ! -L "$installed" ]; } || fail "$installed: missing or not a plain file"
  [ "$(stat -c %a "$installed")" = 644 ] || fail "$installed: mode $(stat -c %a "$installed"), want 644"
  cmp -s "$built" "$installed" || fail "$installed differs from $built"
}

rm -rf "$work"
mkdir -p "$work"
DESTDIR=$stage timeout -s KILL 120 cmake --install "$build" --prefix "$prefix" > "$work/install.log"

libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
check_module_copy "$build/quarvel.so" "$root/$libdir/quarvel/quarvel.so"
udf_dir=$(cache_value QUARVEL_FIREBIRD_UDF_DIR)
if [ -n "$udf_dir" ]; then
  check_module_copy "$build/quarvel.so" "$(staged_dir "$udf_dir")/quarvel.so"
fi
udr_dir=$(cache_value QUARVEL_FIREBIRD_UDR_DIR)
if [ -f "$build/libquarvel_udr.so" ] && [ -n "$udr_dir" ]; then
  check_module_copy "$build/libquarvel_udr.so" "$(staged_dir "$udr_dir")/libquarvel_udr.so"
fi
for sql in "$here"/../../sql/*.sql; do
  [ -e "$sql" ] || continue
  cmp -s "$sql" "$root/share/quarvel/${sql##*/}" || fail "share/quarvel/${sql##*/} not installed"
done
echo "check-install: staged installation complete"

# shellcheck source=tests/packaging/consumer.sh
source "$here/consumer.sh"

# find_package, searching the stage only.
consumer_find_package "$work" "$root/$libdir/cmake/quarvel" -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"

# pkg-config, searching the stage only. The file names the prefix given at
# install time; the staged copy lives below DESTDIR, so the consumer moves
# the prefix there, as one does for any staged installation.
export PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig
export PKG_CONFIG_PATH=
got_prefix=$(pkg-config --variable=prefix quarvel)
[ "$got_prefix" = "$prefix" ] || fail "quarvel.pc: prefix=$got_prefix, want $prefix"
consumer_pkg_config "$work" "$cc" --define-variable=prefix="$root"
echo "check-install: ok"
