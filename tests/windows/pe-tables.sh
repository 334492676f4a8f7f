#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what a Windows loader sees in the PE tables of the modules and of
# the programs that load them:
#
#   pe-tables.sh OBJDUMP VERSION FILE...
#
# the export directory of each DLL names the DLL and holds exactly its
# exports, undecorated, at their ordinals, each an address in the DLL
# itself (none forwarded, none reachable by ordinal alone): quarvel.dll the
# five functions, quarvel_udr.dll the engine's entry point only; every DLL
# that any of the files imports ships with Windows (KERNEL32 and the system
# C runtime, never a MinGW runtime DLL a server would lack); each DLL has a
# version resource with VERSION, the project's, and its own file name as
# the original one.
set -eu

[ $# -ge 3 ] || { echo "usage: pe-tables.sh OBJDUMP VERSION FILE..." >&2; exit 2; }
objdump=$1
version=$2
shift 2
dump=$(mktemp)
trap 'rm -f "$dump"' EXIT

fail() {
  echo "pe-tables: $*" >&2
  exit 1
}

check_imports() {
  "$objdump" -p "$1" > "$dump" || fail "$objdump cannot read $1"
  grep -q 'file format pei-' "$dump" || fail "$1 is not a PE file"
  sed -n 's/^[[:space:]]*DLL Name: //p' "$dump" | while read -r name; do
    echo "$name" | grep -Eqix 'kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-crt-[a-z0-9-]+\.dll' \
      || fail "$1 imports $name, which Windows does not ship"
  done
  echo "$1: imports $(sed -n 's/^[[:space:]]*DLL Name: //p' "$dump" | tr '\n' ' ')"
}

# The export directory of DLL (just dumped) must name NAME and hold
# exactly the exports WANT, "name@ordinal ..." sorted by name.
check_exports() {
  dll=$1 want=$2
  name=$(sed -n 's/^Name[[:space:]]\{1,\}[0-9a-f]\{1,\} //p' "$dump")
  [ "$name" = "${dll##*/}" ] || fail "$dll: export directory names [$name], want ${dll##*/}"
  base=$(sed -n 's/^Ordinal Base[[:space:]]\{1,\}\([0-9]\{1,\}\)$/\1/p' "$dump")
  [ -n "$base" ] || fail "$dll: no export table"
  got=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$dump" |
    awk -v base="$base" '/^[[:space:]]+\[ *[0-9]+\]/ { gsub(/[][]/, " "); print $2 "@" $1 + base }' |
    sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$dll: exports [$got], want [$want]"
  count=$(echo "$want" | wc -w)
  slots=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' "$dump" | grep 'base\[' || true)
  if [ "$(printf '%s\n' "$slots" | grep -c 'Export RVA$')" -ne "$count" ] ||
     [ "$(printf '%s\n' "$slots" | grep -c .)" -ne "$count" ]; then
    fail "$dll: export address slots [$slots], want $count export RVAs"
  fi
  echo "$dll: export directory $name, exports $got"
}

# The version resource's strings (UTF-16) of DLL: the value after KEY.
version_value() {
  strings -el "$1" | sed -n "/^$2\$/{n;p;q}"
}

check_version() {
  dll=$1
  resources=$(sed -n '/^The \.rsrc Resource Directory section:/,/^$/p' "$dump")
  printf '%s\n' "$resources" | grep -q 'Type Table' || fail "$dll: no resource directory"
  # RT_VERSION, 16, among the types of the resource directory.
  printf '%s\n' "$resources" | grep -Eq '^[0-9a-f]+   Entry: ID: 0x000010,' \
    || fail "$dll: no version resource"
  got=$(version_value "$dll" FileVersion)/$(version_value "$dll" ProductVersion)
  [ "$got" = "$version/$version" ] || fail "$dll: file/product version [$got], want $version/$version"
  got=$(version_value "$dll" OriginalFilename)
  [ "$got" = "${dll##*/}" ] || fail "$dll: original file name [$got], want ${dll##*/}"
  echo "$dll: version resource $version, $got"
}

for file in "$@"; do
  check_imports "$file"
  case ${file##*/} in
    quarvel.dll) check_exports "$file" "GetRandom@5 InitRandom@3 RandomStr@2 RandomStrE@1 SetRandSeed@4 " ;;
    quarvel_udr.dll) check_exports "$file" "firebird_udr_plugin@1 " ;;
    *.dll) fail "$file: no export table is known for this DLL" ;;
  esac
  case $file in *.dll) check_version "$file" ;; esac
done
