#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installation as a consumer sees it.
#
#   tests/packaging/check-install.sh install BUILD WORK
#     Empties WORK and runs `cmake --install BUILD --prefix WORK/prefix`.
#     Every file the install wrote (BUILD/install_manifest.txt) must lie
#     below that prefix; the modules and their Firebird copies are plain
#     files, mode 644, byte for byte the built ones; the SQL scripts are
#     installed, and so is every picture an installed page shows; the only
#     header is include/quarvel.h and no static library or internal header
#     is installed.
#   tests/packaging/check-install.sh consumers BUILD WORK CC
#     Moves WORK/prefix to WORK/moved, so the consumers only work if the
#     installed files find each other from where they are, then builds and
#     runs a CMake project that finds the package with find_package and a C
#     program built with pkg-config alone.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 3 ] || usage
mode=$1
build=$2
work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() { echo "check-install: $*" >&2; exit 1; }

# The value of a cache entry of BUILD (empty when unset).
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)

# The installed copy must be a file of its own (the engine refuses links),
# mode 644, and byte for byte the built module.
check_module_copy() {
  local built=$1 installed=$2
  { [ -f "$installed" ] && [ ! -L "$installed" ]; } || fail "$installed: missing or not a plain file"
  [ "$(stat -c %a "$installed")" = 644 ] || fail "$installed: mode $(stat -c %a "$installed"), want 644"
  cmp -s "$built" "$installed" || fail "$installed differs from $built"
}

check_install() {
  [ $# -eq 3 ] || usage
  local prefix=$work/prefix manifest=$work/install_manifest.txt path n=0
  rm -rf "$work"
  mkdir -p "$work"
  timeout -s KILL 120 cmake --install "$build" --prefix "$prefix" > "$work/install.log" \
    || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  cp "$build/install_manifest.txt" "$manifest"

  # Every file written lies below the prefix; the folders below the prefix
  # hold nothing that is not in the manifest.
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    n=$((n + 1))
    case $path in
      "$prefix"/*) ;;
      *) fail "the install wrote $path, outside the prefix $prefix" ;;
    esac
  done < "$manifest"
  [ "$n" -gt 0 ] || fail "install_manifest.txt lists no file"
  [ "$(find "$prefix" -type f | sort)" = "$(sort "$manifest")" ] \
    || fail "the prefix holds files the manifest does not list"

  # The public header only: no header from src/, no generator library.
  local headers
  headers=$(cd "$prefix" && find . -name '*.h' -o -name '*.hpp' | sed 's|^\./||' | sort | tr '\n' ' ')
  [ "$headers" = "$includedir/quarvel.h " ] || fail "installed headers [$headers], want [$includedir/quarvel.h ]"
  cmp -s "$here/../../include/quarvel.h" "$prefix/$includedir/quarvel.h" || fail "quarvel.h differs"
  ! find "$prefix" -name '*.a' | grep -q . || fail "a static library is installed: $(find "$prefix" -name '*.a')"
  ! grep -rqs 'quarvel_random\|quarvel::random' "$prefix/$libdir/cmake" \
    || fail "the CMake package names the internal generator library"

  check_module_copy "$build/quarvel.so" "$prefix/$libdir/quarvel/quarvel.so"
  local udf_dir udr_dir
  udf_dir=$(cache_value QUARVEL_FIREBIRD_UDF_DIR)
  if [ -n "$udf_dir" ]; then
    check_module_copy "$build/quarvel.so" "$prefix/$udf_dir/quarvel.so"
  fi
  udr_dir=$(cache_value QUARVEL_FIREBIRD_UDR_DIR)
  if [ -f "$build/libquarvel_udr.so" ] && [ -n "$udr_dir" ]; then
    check_module_copy "$build/libquarvel_udr.so" "$prefix/$udr_dir/libquarvel_udr.so"
  fi
  local sql
  for sql in "$here"/../../sql/*.sql; do
    [ -e "$sql" ] || continue
    cmp -s "$sql" "$prefix/share/quarvel/${sql##*/}" || fail "share/quarvel/${sql##*/} not installed"
  done
  # Every picture an installed page shows is installed beside it.
  local page image
  for page in "$prefix"/share/quarvel/docs/*.md; do
    for image in $(grep -o '](\([^)#]*\.png\))' "$page" | sed 's/^](//; s/)$//'); do
      [ -f "$(dirname "$page")/$image" ] || fail "${page#"$prefix"/} shows $image, which is not installed"
    done
  done
  echo "check-install: $n files, all below the prefix; header include/quarvel.h only"
}

check_consumers() {
  [ $# -eq 4 ] || usage
  local cc=$4 prefix=$work/prefix root=$work/moved
  [ -d "$prefix" ] || fail "no installation in $prefix (run the install mode first)"
  rm -rf "$root" "$work/cmake" "$work/pc_host"
  mv "$prefix" "$root"
  # shellcheck source=tests/packaging/consumer.sh
  source "$here/consumer.sh"

  # find_package, searching the moved tree only.
  consumer_find_package "$work" "$root/$libdir/cmake/quarvel" "$build" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_C_COMPILER="$cc"

  # pkg-config, searching the moved tree only. The file names the prefix
  # given at install time; the consumer moves it, as one does for any
  # relocated installation.
  export PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig
  export PKG_CONFIG_PATH=
  local got_prefix
  got_prefix=$(pkg-config --variable=prefix quarvel)
  [ "$got_prefix" = "$prefix" ] || fail "quarvel.pc: prefix=$got_prefix, want $prefix"
  consumer_pkg_config "$work" "$cc" "$build" --define-variable=prefix="$root"
  mv "$root" "$prefix"
  echo "check-install: consumers ok"
}

case $mode in
  install) check_install "$@" ;;
  consumers) check_consumers "$@" ;;
  *) usage ;;
esac
