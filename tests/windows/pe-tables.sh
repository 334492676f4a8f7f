#!/bin/sh
# Checks what a Windows loader sees in the PE tables of quarvel.dll and of
# the programs that load it:
#
#   pe-tables.sh OBJDUMP DLL [EXE...]
#
# the DLL's export directory names quarvel.dll and holds exactly the five
# functions, undecorated, at their ordinals, each an address in the DLL
# itself (none forwarded, none reachable by ordinal alone); every DLL that
# any of the files imports ships with Windows (KERNEL32 and the system C
# runtime, never a MinGW runtime DLL a server would lack).
set -eu

[ $# -ge 2 ] || { echo "usage: pe-tables.sh OBJDUMP DLL [EXE...]" >&2; exit 2; }
objdump=$1
dll=$2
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

check_imports "$dll"
name=$(sed -n 's/^Name[[:space:]]\{1,\}[0-9a-f]\{1,\} //p' "$dump")
[ "$name" = quarvel.dll ] || fail "export directory names [$name], want quarvel.dll"
base=$(sed -n 's/^Ordinal Base[[:space:]]\{1,\}\([0-9]\{1,\}\)$/\1/p' "$dump")
[ -n "$base" ] || fail "no export table"
got=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$dump" |
  awk -v base="$base" '/^[[:space:]]+\[ *[0-9]+\]/ { gsub(/[][]/, " "); print $2 "@" $1 + base }' |
  sort | tr '\n' ' ')
want="GetRandom@5 InitRandom@3 RandomStr@2 RandomStrE@1 SetRandSeed@4 "
[ "$got" = "$want" ] || fail "exports [$got], want [$want]"
slots=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' "$dump" | grep 'base\[' || true)
if [ "$(printf '%s\n' "$slots" | grep -c 'Export RVA$')" -ne 5 ] ||
   [ "$(printf '%s\n' "$slots" | grep -c .)" -ne 5 ]; then
  fail "export address slots [$slots], want five export RVAs"
fi
echo "$dll: export directory quarvel.dll, exports $got"
for exe in "$@"; do
  check_imports "$exe"
done
