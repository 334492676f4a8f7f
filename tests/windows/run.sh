#!/usr/bin/env bash
# Cross-builds quarvel.dll and the test host for 32- and 64-bit Windows with
# MinGW-w64, checks what each DLL shows a Windows loader (export directory
# name, the five exports with their ordinals and nothing else, imports from
# Windows system DLLs only), and runs the host under Wine in a private
# prefix. A missing tool is a failure, never a skip.
#
#   tests/windows/run.sh [SOURCE_DIR [WORK_DIR [WERROR]]]
#     SOURCE_DIR  the repository (default: this script's repository)
#     WORK_DIR    build trees and the Wine prefix (default: SOURCE_DIR/build/windows)
#     WERROR      ON to treat warnings as errors (default: OFF)
set -euo pipefail

src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd)
work=${2:-$src/build/windows}
werror=${3:-OFF}
arches=(i686 x86_64)

fail() {
  echo "windows: $*" >&2
  exit 1
}

for tool in cmake timeout wine wineboot wineserver; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/deps.sh windows)"
done
for arch in "${arches[@]}"; do
  for tool in gcc g++ objdump; do
    command -v "$arch-w64-mingw32-$tool" >/dev/null ||
      fail "$arch-w64-mingw32-$tool missing (scripts/deps.sh windows)"
  done
done
mkdir -p "$work"

# Every DLL a binary imports must ship with Windows itself: KERNEL32 and the
# system C runtime, never a MinGW runtime DLL that a server would lack.
check_imports() {
  local dump=$1 what=$2 dll
  while read -r dll; do
    if ! grep -Eqix 'kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-crt-[a-z0-9-]+\.dll' <<<"$dll"; then
      fail "$what imports $dll, which Windows does not ship"
    fi
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' "$dump")
}

# The export directory names the module quarvel.dll and holds exactly the
# five functions, undecorated, at their ordinals.
check_exports() {
  local dump=$1 what=$2 name base got want
  name=$(sed -n 's/^Name[[:space:]]\{1,\}[0-9a-f]\{1,\} //p' "$dump")
  [ "$name" = quarvel.dll ] || fail "$what: export directory names [$name], want quarvel.dll"
  base=$(sed -n 's/^Ordinal Base[[:space:]]\{1,\}\([0-9]\{1,\}\)$/\1/p' "$dump")
  [ -n "$base" ] || fail "$what: no export table"
  got=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$dump" |
    awk -v base="$base" '/^[[:space:]]+\[ *[0-9]+\]/ { gsub(/[][]/, " "); print $2 "@" $1 + base }' | sort | tr '\n' ' ')
  want="GetRandom@5 InitRandom@3 RandomStr@2 RandomStrE@1 SetRandSeed@4 "
  [ "$got" = "$want" ] || fail "$what: exports [$got], want [$want]"
  # Five address slots, each code in this DLL: no export reachable by
  # ordinal alone, none forwarded to another DLL.
  local slots
  slots=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' "$dump" | grep 'base\[' || true)
  if [ "$(grep -c 'Export RVA$' <<<"$slots")" -ne 5 ] || [ "$(grep -c . <<<"$slots")" -ne 5 ]; then
    fail "$what: export address slots [$slots], want five export RVAs"
  fi
}

declare -A pe_format=([i686]=pei-i386 [x86_64]=pei-x86-64)
for arch in "${arches[@]}"; do
  dir=$work/$arch
  echo "== $arch: cross build"
  timeout -s KILL 300 cmake -S "$src" -B "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUARVEL_WERROR="$werror" >"$dir.configure.log" ||
    { cat "$dir.configure.log"; fail "$arch: configure failed"; }
  timeout -s KILL 300 cmake --build "$dir" --target quarvel quarvel_host -j "$(nproc)"

  echo "== $arch: export and import tables"
  for file in quarvel.dll quarvel_host.exe; do
    "$arch-w64-mingw32-objdump" -p "$dir/$file" >"$dir/$file.pe.txt"
    grep -q "file format ${pe_format[$arch]}\$" "$dir/$file.pe.txt" ||
      fail "$arch: $file is not ${pe_format[$arch]}"
    check_imports "$dir/$file.pe.txt" "$arch $file"
  done
  check_exports "$dir/quarvel.dll.pe.txt" "$arch quarvel.dll"
  echo "quarvel.dll ($arch): exports and imports as expected"
done

# A prefix of our own, without Mono, Gecko or desktop menus, and no
# wineserver left behind.
export WINEPREFIX=$work/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# A local time 5:30 away from UTC, so that a clock read in local time
# instead of UTC shows in the InitRandom check.
export TZ=IST-5:30
trap 'timeout -s KILL 60 wineserver -k >/dev/null 2>&1 || true' EXIT
echo "== wine prefix $WINEPREFIX"
timeout -s KILL 300 wineboot -i || fail "wineboot failed"

status=0
for arch in "${arches[@]}"; do
  echo "== $arch: host under wine"
  # The DLL sits beside the host, where LoadLibrary looks first.
  if ! (cd "$work/$arch" && timeout -s KILL 300 wine ./quarvel_host.exe); then
    echo "windows: $arch host failed" >&2
    status=1
  fi
done
exit "$status"
