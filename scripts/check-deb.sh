#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from a build tree and proves it on the system
# it runs on: dpkg -i, the functions declared with the installed SQL
# scripts and queried in a private embedded Firebird engine that loads the
# installed modules, then dpkg --purge, after which nothing of the package
# may remain. The package never stays installed: on every exit the script
# purges it.
#
#   scripts/check-deb.sh BUILD
#
# BUILD is the package's build tree, configured for the prefix /usr (so
# that the libraries' folder is Debian's multiarch one) with the UDR module.
# The tests run it inside a private root of the package's release, never on
# this machine itself (scripts/check-deb-root.sh, the `deb` and `deb13`
# presets):
#
#   scripts/test.sh deb deb13
#
# The package is for the Debian release whose Firebird the tree's
# QUARVEL_FIREBIRD_SERIES names (scripts/deb-release.sh), and the check
# runs only on that release. The package is written to
# BUILD/packages/quarvel_<version>~deb<release>_<arch>.deb. Needs root (for
# dpkg) and that release's Firebird. Outside CI, a user who is not root
# gets a notice and the script exits with 77, which CTest reports as a
# skipped test.
#
# The script refuses to run while a package named quarvel is installed, or
# while any file of the package exists already: those belong to someone
# else and are left alone.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# How long to wait for another apt or dpkg run to end.
readonly dpkg_wait_seconds=600
readonly package=quarvel

die() { echo "check-deb: $*" >&2; exit 1; }
[ $# -eq 1 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
build=$1

if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && die "dpkg needs root"
  echo "check-deb: not root; the Debian package check did not run" >&2
  exit 77
fi

# Waits until no apt or dpkg process runs: dpkg must not race another
# package operation.
wait_for_dpkg() {
  local i name busy
  for ((i = 0; i < dpkg_wait_seconds; i++)); do
    busy=false
    # One name per pgrep: it matches at most 15 characters of a name.
    for name in apt apt-get aptitude dpkg unattended-upgr; do
      pgrep -x "$name" > /dev/null && busy=true
    done
    $busy || return 0
    sleep 1
  done
  die "another apt or dpkg run did not end within ${dpkg_wait_seconds}s"
}

package_known() { dpkg-query -W "$package" > /dev/null 2>&1; }

# Checksums of the server's configuration, which the package must not touch.
config_sums() {
  find /etc/firebird -type f -print0 2>/dev/null | sort -z | xargs -0r md5sum
}

work=$(mktemp -d /tmp/quarvel-check-deb.XXXXXX)
installed=false
cleanup() {
  local status=$?
  if $installed; then
    echo "check-deb: removing the package" >&2
    wait_for_dpkg
    timeout 300 dpkg --purge "$package" > /dev/null || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
# A signal ends the script through the EXIT trap, so the package goes too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

package_known && die "a package named $package is known to dpkg; remove it first (dpkg --purge $package)"

# The release the package is for, and where its Firebird looks for modules
# (core, fb_legacy, fb_udr).
# shellcheck source=scripts/deb-release.sh
source "$root/scripts/deb-release.sh"
deb_release "$build"

echo "== build the package ($build)"
[ -f "$build/CMakeCache.txt" ] || die "$build is not a configured tree (cmake --preset deb)"
build=$(cd "$build" && pwd)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[ "$(cache_value CMAKE_INSTALL_PREFIX)" = /usr ] \
  || die "$build has the prefix $(cache_value CMAKE_INSTALL_PREFIX); the package needs /usr (the deb preset)"
[ -f "$build/quarvel.so" ] || die "$build/quarvel.so is not built"
out=$build/packages
rm -rf "$out"
timeout -s KILL 300 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" > "$work/cpack.log" \
  || { cat "$work/cpack.log" >&2; die "cpack failed"; }
debs=("$out"/*.deb)
{ [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || die "want one .deb in $out, found: ${debs[*]}"
deb=${debs[0]}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
[ "${deb##*/}" = "${package}_${version}_${arch}.deb" ] || die "file name ${deb##*/}, want ${package}_${version}_${arch}.deb"
echo "check-deb: ${deb##*/}"

# The control data: dependencies found from the modules, Firebird as the
# package it extends, and no maintainer scripts or conffiles that could
# change the system's settings.
field() { dpkg-deb -f "$deb" "$1"; }
{ [ "$(field Package)" = "$package" ] && [ "$(field Version)" = "$version" ]; } || die "wrong Package or Version"
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<< "$(field Depends)" || die "Depends lacks libc6 (>= ...): $(field Depends)"
grep -Eq "(^|, )$core(\$|,)" <<< "$(field Depends)" || die "Depends lacks $core: $(field Depends)"
grep -q "$core" <<< "$(field Enhances)" || die "Enhances lacks $core"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || die "control archive holds more than control and md5sums: $control"

# The files: the modules in Firebird's folders, the SQL scripts and README
# below /usr/share/quarvel, nothing in /etc. None may exist yet.
mapfile -t contents < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||; s|/$||; /^$/d')
# Debian's policy wants the licence in this file.
copyright=/usr/share/doc/$package/copyright
wanted=("$fb_legacy/quarvel.so" /usr/share/quarvel/README.md /usr/share/quarvel/quarvel-udf.sql "$copyright")
has_udr=false
if [ "$(cache_value QUARVEL_UDR)" = ON ] && [ ! -f "$build/libquarvel_udr.so" ]; then
  die "QUARVEL_UDR=ON, but $build/libquarvel_udr.so is not built"
fi
if [ -f "$build/libquarvel_udr.so" ]; then
  has_udr=true
  wanted+=("$fb_udr/libquarvel_udr.so" /usr/share/quarvel/quarvel-udr.sql)
fi
for path in "${wanted[@]}"; do
  printf '%s\n' "${contents[@]}" | grep -qxF "$path" || die "the package lacks $path"
done
existing_dirs=()
for path in "${contents[@]}"; do
  # The public header is the only one; nothing internal is shipped.
  case $path in
    /usr/include | /usr/include/quarvel.h) ;;
    /usr/include/*) die "the package installs an internal header: $path" ;;
    *.a) die "the package installs a static library: $path" ;;
  esac
  [[ $path == /etc || $path == /etc/* ]] && die "the package installs into /etc: $path"
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    existing_dirs+=("$path")
  elif [ -e "$path" ] || [ -L "$path" ]; then
    die "$path exists already; it is not this script's to overwrite"
  fi
done

# The licence (in the list of wanted files) in the machine-readable
# format, holding LICENSE word for word: the text after "License: MIT",
# each line indented by one blank and an empty one written " .".
dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$copyright" > "$work/copyright"
[ "$(head -n 1 "$work/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || die "$copyright is not in the machine-readable format: $(head -n 1 "$work/copyright")"
grep -qx 'Files: \*' "$work/copyright" && [ "$(grep -cx 'License: MIT' "$work/copyright")" -eq 2 ] \
  || die "$copyright does not license every file under MIT"
# (The first "License: MIT" is the Files paragraph's, the second heads the
# text.)
sed -n '/^License: MIT$/,$p' "$work/copyright" | sed '1,/^License: MIT$/d' \
  | sed 's/^ \.$//; s/^ //' > "$work/license"
cmp -s "$work/license" "$root/LICENSE" || die "$copyright does not hold LICENSE: $(diff "$root/LICENSE" "$work/license" | head -5)"

echo "== install"
config_before=$(config_sums)
wait_for_dpkg
installed=true
timeout 300 dpkg -i "$deb" > "$work/dpkg-install.log" || { cat "$work/dpkg-install.log" >&2; die "dpkg -i failed"; }
mapfile -t listed < <(dpkg -L "$package" | grep -vx '/\.')
cmp -s "$build/quarvel.so" "$fb_legacy/quarvel.so" || die "$fb_legacy/quarvel.so is not the built module"
[ "$(config_sums)" = "$config_before" ] || die "installing changed files in /etc/firebird"

echo "== build consumers against the installed package"
# The consumers are the installation tests' programs, run as commands.
consumer=$root/tests/packaging/consumer.sh
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
bash "$consumer" consumer_find_package "$work" "/usr/$libdir/cmake/quarvel" "$build"
[ "$(pkg-config --variable=module quarvel)" = "/usr/$libdir/quarvel/quarvel.so" ] \
  || die "quarvel.pc names $(pkg-config --variable=module quarvel)"
bash "$consumer" consumer_pkg_config "$work" "${CC:-cc}" "$build"

echo "== query the installed modules in a private embedded engine"
udr_dir=$work/udr
if $has_udr; then udr_dir=$fb_udr; fi
deb_release_engine "$fb_legacy" "$udr_dir"
# Runs COMMAND of tools/firebird/harness.py on that engine; its arguments
# follow.
engine() { "${deb_engine[@]}" "$1" "$work" "${@:2}"; }

# Creates a database, declares the functions with the installed script SQL,
# runs the cases on it, then the installed drop script, after which the
# database holds no function of its own.
check_interface() {
  local sql=$1 drop=$2 database=$work/${1%.sql}.fdb left
  engine create-database "$database"
  engine declare "$database" "/usr/share/quarvel/$sql" > /dev/null || die "$sql failed"
  echo "-- $sql"
  engine cases "$build/generated/installed.cases" --database "$database"
  engine isql --database "$database" -- -i "/usr/share/quarvel/$drop" < /dev/null > "$work/drop.log" 2>&1 \
    || { cat "$work/drop.log" >&2; die "$drop failed"; }
  # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
  left=$(printf 'set heading off;\nselect count(*) from rdb$functions where coalesce(rdb$system_flag, 0) = 0;\n' \
    | engine isql --database "$database" | python3 "$root/tools/firebird/harness.py" values)
  python3 "$root/tools/firebird/harness.py" check "$drop removes every function" 0 "$left"
}
# The cases: the build tree's, generated from the known-answer table.
[ -f "$build/generated/installed.cases" ] || die "$build/generated/installed.cases is missing"
check_interface quarvel-udf.sql quarvel-udf-drop.sql
if $has_udr; then check_interface quarvel-udr.sql quarvel-udr-drop.sql; fi

echo "== purge"
wait_for_dpkg
timeout 300 dpkg --purge "$package" > "$work/dpkg-purge.log" || { cat "$work/dpkg-purge.log" >&2; die "dpkg --purge failed"; }
installed=false
package_known && die "dpkg still knows $package after --purge"
for path in "${listed[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && printf '%s\n' "${existing_dirs[@]}" | grep -qxF "$path"; then
    continue
  fi
  die "$path is left after --purge"
done
[ "$(config_sums)" = "$config_before" ] || die "the package changed files in /etc/firebird"
echo "check-deb: ok (${#listed[@]} paths installed and removed)"
