#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip (cmake/WindowsPackage.cmake):
#
#   zip-test.sh contents ZIP DLL [UDR_DLL]
#       the zip holds exactly the layout of a Firebird installation that
#       the source tree gives (UDF\quarvel.dll, plugins\udr\quarvel_udr.dll
#       where built, sql\*.sql, doc\quarvel\ with README, CHANGELOG, LICENSE
#       and docs\, install.cmd), the modules byte for byte as built, and
#       install.cmd with the Windows line ends cmd.exe reads.
#   zip-test.sh install WORK ZIP
#       as a DBA installs it, on a fresh copy of the Windows tree of the
#       wine host whose work folder is WORK (tools/firebird; its embedded
#       root set up, whose lock folder the copy shares), in a folder named
#       "Program Files (x86)": the zip
#       unpacked in a folder of its own, its install.cmd run under Wine's
#       cmd with the tree's folder, which must then hold the files and
#       allow the UDF folder in firebird.conf; a second run changes
#       firebird.conf no further. Then the tree as installed, with no
#       setting of the tests' own, gives the known answers (installed.cases)
#       through each module, declared by the installed scripts.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
die() { echo "zip-test: $*" >&2; exit 1; }
source_dir=$(cd "$here/../.." && pwd)

cmd_contents() {
  local zip=$1 dll=$2 udr=${3:-} out want got f
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  unzip -q "$zip" -d "$out" || die "cannot unpack $zip"
  want=$( {
    echo UDF/quarvel.dll
    [ -z "$udr" ] || echo plugins/udr/quarvel_udr.dll
    for f in "$source_dir"/sql/*.sql; do echo "sql/${f##*/}"; done
    for f in README.md CHANGELOG.md LICENSE; do echo "doc/quarvel/$f"; done
    for f in "$source_dir"/docs/*.md "$source_dir"/docs/*.png; do echo "doc/quarvel/docs/${f##*/}"; done
    echo install.cmd
  } | sort)
  got=$(cd "$out" && find . -type f | sed 's|^\./||' | sort)
  if [ "$got" != "$want" ]; then
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2 || true
    die "the zip's files (>) are not the layout wanted (<)"
  fi
  cmp "$dll" "$out/UDF/quarvel.dll" || die "UDF/quarvel.dll is not the built module"
  [ -z "$udr" ] || cmp "$udr" "$out/plugins/udr/quarvel_udr.dll" \
    || die "plugins/udr/quarvel_udr.dll is not the built module"
  cmp "$source_dir/sql/quarvel-udr.sql" "$out/sql/quarvel-udr.sql" || die "sql/ is not the source tree's"
  cmp "$source_dir/LICENSE" "$out/doc/quarvel/LICENSE" || die "the licence is not LICENSE"
  if grep -qv $'\r$' "$out/install.cmd"; then
    die "install.cmd has lines without a carriage return"
  fi
  echo "ok   $(printf '%s\n' "$got" | wc -l) files in the layout of a Firebird installation, the modules as built"
}

# Runs the unpacked zip's install.cmd under Wine with the tree's folder.
run_install() {
  fb_host_commands "$tree"
  timeout -s KILL "$FB_TIMEOUT" "${FB_WRAP[@]}" cmd /c "$(win "$unpacked/install.cmd")" "$(win "$tree")"
}

# This machine's absolute path PATH as Wine names it.
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

cmd_install() {
  local work=$1 zip=$2 dir out udf db interface script status=0
  # shellcheck source=tools/firebird/lib.sh
  source "$source_dir/tools/firebird/lib.sh"
  fb_load_embedded "$work"
  [ "$FBH_kind" = wine ] || die "$FBH_host is no Windows host"
  dir=$work/zip-install
  rm -rf "$dir"
  # The tree below a folder named as the one for 32-bit programs on 64-bit
  # Windows: blanks and parentheses in the path install.cmd is given.
  mkdir -p "$dir/zip" "$dir/Program Files (x86)"
  tree="$dir/Program Files (x86)/firebird" unpacked=$dir/zip
  tar -xJf "$QUARVEL_FB_ARCHIVE" -C "$dir/Program Files (x86)" || die "cannot unpack $QUARVEL_FB_ARCHIVE"
  [ -f "$tree/firebird.conf" ] || die "$QUARVEL_FB_ARCHIVE has no firebird/firebird.conf"
  unzip -q "$zip" -d "$unpacked" || die "cannot unpack $zip"

  out=$(run_install 2>&1) || die "install.cmd failed: $out"
  printf '%s\n' "$out" | tr -d '\r'
  cmp "$unpacked/UDF/quarvel.dll" "$tree/UDF/quarvel.dll" || die "UDF\\quarvel.dll was not copied"
  cmp "$unpacked/plugins/udr/quarvel_udr.dll" "$tree/plugins/udr/quarvel_udr.dll" \
    || die "plugins\\udr\\quarvel_udr.dll was not copied"
  cmp "$unpacked/sql/quarvel-convert.sql" "$tree/sql/quarvel-convert.sql" || die "sql\\ was not copied"
  udf=$(tr -d '\r' < "$tree/firebird.conf" | grep -E '^[[:space:]]*UdfAccess[[:space:]]*=' || true)
  fb_check "firebird.conf allows the UDF folder" "UdfAccess = Restrict UDF" "$udf" || status=1
  out=$(run_install 2>&1) || die "install.cmd failed the second time: $out"
  udf=$(tr -d '\r' < "$tree/firebird.conf" | grep -cE '^[[:space:]]*UdfAccess[[:space:]]*=' || true)
  fb_check "a second run adds no other UdfAccess line" 1 "$udf" || status=1

  # The tree as installed: its own firebird.conf and plugins.conf. Its
  # lock folder is that of the host's embedded root: a Windows engine names
  # the memory it maps there after the file alone, so two engines of one
  # version with two lock folders at once, in one Wine prefix as on one
  # Windows machine, refuse each other ("Wrong file for memory mapping").
  QUARVEL_FB_ROOT=$tree
  for interface in udr legacy; do
    script=$tree/sql/quarvel-udf.sql
    [ "$interface" = legacy ] || script=$tree/sql/quarvel-udr.sql
    db=$dir/$interface.fdb
    fb_create_database "$db" || die "cannot create $db"
    fb_declare "$db" "$script" > /dev/null || die "the installed ${script##*/} failed"
    echo "-- known answers through the installed $interface module"
    QUARVEL_FB_DATABASE=$db fb_run_cases fb_isql_embedded "$work/generated/installed.cases" || status=1
  done
  return "$status"
}

[ $# -ge 1 ] || die "usage: zip-test.sh contents ZIP DLL [UDR_DLL] | install WORK ZIP"
case $1 in
  contents) { [ $# -ge 3 ] && [ $# -le 4 ]; } || die "usage: zip-test.sh contents ZIP DLL [UDR_DLL]"
    cmd_contents "${@:2}" ;;
  install) [ $# -eq 3 ] || die "usage: zip-test.sh install WORK ZIP"
    cmd_install "${@:2}" ;;
  *) die "unknown command $1" ;;
esac
