#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/install-firebird.sh on small made-up installations, no server:
# how it changes firebird.conf and undoes it byte for byte, where it finds
# the installation and the UDR folder, and what it refuses, leaving the
# installation as it was.
#
#   tests/packaging/install-script-test.sh WORK
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 WORK" >&2; exit 2; }
work=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script=$here/../../scripts/install-firebird.sh
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
printf 'legacy module\n' > "$work/quarvel.so"
printf 'udr module\n' > "$work/libquarvel_udr.so"

passed=0 failed=0
ok() { printf 'ok   %s\n' "$1"; passed=$((passed + 1)); }
bad() { printf 'FAIL %s\n  %s\n' "$1" "$2"; failed=$((failed + 1)); }

# A Firebird tree in DIR as far as the script looks at one: firebird.conf
# with CONF as its contents (printf format), the security database that
# tells the version SERIES, plugins.conf, plugins/udr.
fake_tree() {
  local dir=$1 series=$2 conf=$3 major=${2%%.*}
  rm -rf "$dir"
  mkdir -p "$dir/plugins/udr"
  # shellcheck disable=SC2059 # CONF is the caller's format
  printf "$conf" > "$dir/firebird.conf"
  : > "$dir/security$major.fdb"
  # shellcheck disable=SC2016 # Firebird's macro
  printf 'Config = UDR_config {\n\tpath = $(dir_plugins)/udr\n}\n' > "$dir/plugins.conf"
}

tree_sums() { (cd "$1" && find . -printf '%p %y %m %l\n' | sort && find . -type f -print0 | sort -z | xargs -0 md5sum); }

# --- firebird.conf: install sets UdfAccess, uninstall restores the file ------
# NAME | firebird.conf before (printf format) | active UdfAccess lines after
# install, joined by "/" (empty: the file stays as it is)
conf_cases=(
  "Debian's None|UdfAccess = None\n|UdfAccess = Restrict UDF"
  "the default, commented out|#UdfAccess = None\nOther = 1\n|UdfAccess = Restrict UDF"
  "other folders kept|UdfAccess = Restrict /srv/udf;/opt/udf\n|UdfAccess = Restrict /srv/udf;/opt/udf;UDF"
  "UDF allowed already|UdfAccess = Restrict UDF\n|"
  "Full allows it already|UdfAccess = Full\n|"
  "any case and spacing|  udfaccess=none\n|UdfAccess = Restrict UDF"
  "several active lines|UdfAccess = None\nUdfAccess = Restrict /a\n|UdfAccess = Restrict /a;UDF"
  "no end of line at the end|UdfAccess = None|UdfAccess = Restrict UDF"
)
for case in "${conf_cases[@]}"; do
  IFS='|' read -r name before want <<< "$case"
  tree=$work/conf/tree
  fake_tree "$tree" 5.0 "$before"
  cp "$tree/firebird.conf" "$work/conf/original"
  out=$(bash "$script" install --root "$tree" --legacy "$work/quarvel.so" 2>&1) \
    || { bad "$name" "install failed: $out"; continue; }
  got=$(grep -i '^[[:space:]]*UdfAccess' "$tree/firebird.conf" | paste -sd/ || true)
  if [ -z "$want" ]; then
    cmp -s "$tree/firebird.conf" "$work/conf/original" \
      || { bad "$name" "firebird.conf changed: $(cat "$tree/firebird.conf")"; continue; }
    [ ! -e "$tree/firebird.conf.quarvel-saved" ] || { bad "$name" "a copy was saved for an unchanged file"; continue; }
  else
    [ "$got" = "$want" ] || { bad "$name" "active lines [$got], want [$want]"; continue; }
    cmp -s "$tree/firebird.conf.quarvel-saved" "$work/conf/original" || { bad "$name" "the saved copy is not the old file"; continue; }
  fi
  out=$(bash "$script" uninstall --root "$tree" 2>&1) || { bad "$name" "uninstall failed: $out"; continue; }
  if ! cmp -s "$tree/firebird.conf" "$work/conf/original"; then
    bad "$name" "firebird.conf after uninstall: $(od -c "$tree/firebird.conf" | head -5)"
  elif [ -n "$(find "$tree" -name '*quarvel*')" ]; then
    bad "$name" "left behind: $(find "$tree" -name '*quarvel*')"
  else
    ok "UdfAccess: $name"
  fi
done

# --- refusals: exit 1 with a message that says what to do; nothing changed ---
# A made-up Debian root below a destdir: the Firebird root's firebird.conf
# is a link to /etc, as Debian's package makes it.
fake_debian() {
  local dest=$1 series=$2 lib=$1/usr/lib/x86_64-linux-gnu/firebird/$2
  mkdir -p "$lib/plugins" "$dest/etc/firebird/$series"
  printf 'UdfAccess = None\n' > "$dest/etc/firebird/$series/firebird.conf"
  ln -sfn "/etc/firebird/$series/firebird.conf" "$lib/firebird.conf"
}
refusal() {
  local name=$1 want=$2 top=$3 out status=0
  shift 3
  tree_sums "$top" > "$work/refusal.before"
  out=$(bash "$script" "$@" 2>&1) || status=$?
  if [ "$status" -ne 1 ]; then
    bad "$name" "exit status $status, want 1: $out"
  elif ! grep -qF "$want" <<< "$out"; then
    bad "$name" "message [$out] lacks [$want]"
  elif ! tree_sums "$top" | cmp -s - "$work/refusal.before"; then
    bad "$name" "the installation changed"
  else
    ok "refused: $name"
  fi
}
t=$work/refuse
fake_tree "$t/fb6" 6.0 'UdfAccess = None\n'
fake_tree "$t/fb25" 2.5 '#UdfAccess = Restrict UDF\n'
fake_tree "$t/fb5" 5.0 'UdfAccess = None\n'
mkdir -p "$t/fb5/UDF" && printf 'someone else\n' > "$t/fb5/UDF/quarvel.so"
mkdir -p "$t/two/opt/firebird" "$t/none"
fake_tree "$t/two/opt/firebird" 5.0 ''
fake_debian "$t/two" 3.0
# NAME | words the message must hold | the installation (below $t) | the
# script's arguments, separated by ";"
refusals=(
  "the legacy module on 6.0|runs no legacy external function|fb6|install;--root;$t/fb6;--legacy;$work/quarvel.so"
  "the UDR module on 2.5|Firebird 2.5 has no UDR|fb25|install;--root;$t/fb25;--udr;$work/libquarvel_udr.so"
  "another's quarvel.so|did not put it there|fb5|install;--root;$t/fb5;--legacy;$work/quarvel.so"
  "uninstall of nothing|nothing to uninstall|fb5|uninstall;--root;$t/fb5"
  "no module named|name the modules to install|fb5|install;--root;$t/fb5"
  "a root without firebird.conf|has no firebird.conf|fb5|install;--root;$t/fb5/plugins;--udr;$work/libquarvel_udr.so"
  "two installations|choose one with --root|two|install;--destdir;$t/two;--udr;$work/libquarvel_udr.so"
  "no installation|no Firebird installation found|none|install;--destdir;$t/none;--udr;$work/libquarvel_udr.so"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r name want top args <<< "$case"
  IFS=';' read -ra args <<< "$args"
  refusal "$name" "$want" "$t/$top" "${args[@]}"
done

# --- where things go ----------------------------------------------------------
# Debian's layout below a destdir: the module folders below the root, the
# setting in /etc's file through the link, which stays a link.
d=$work/debian
fake_debian "$d" 4.0
lib=/usr/lib/x86_64-linux-gnu/firebird/4.0
tree_sums "$d" > "$work/debian.before"
out=$(DESTDIR=$d bash "$script" install --legacy "$work/quarvel.so" --udr "$work/libquarvel_udr.so" 2>&1) || true
if [ ! -f "$d$lib/UDF/quarvel.so" ] || [ ! -f "$d$lib/plugins/udr/libquarvel_udr.so" ]; then
  bad "Debian layout" "modules not in $lib/{UDF,plugins/udr}: $out"
elif [ ! -L "$d$lib/firebird.conf" ] || ! grep -qx 'UdfAccess = Restrict UDF' "$d/etc/firebird/4.0/firebird.conf"; then
  bad "Debian layout" "the setting did not go through the link: $out"
elif ! DESTDIR=$d bash "$script" uninstall > /dev/null 2>&1 || ! tree_sums "$d" | cmp -s - "$work/debian.before"; then
  bad "Debian layout" "uninstall did not restore the staged root"
else
  ok "Debian layout: found below DESTDIR, folders made and removed, firebird.conf through its link"
fi

# A UDR folder that plugins.conf names elsewhere; installing again replaces
# the module and changes firebird.conf once; a line the administrator
# changes meanwhile stays, and so does the saved copy.
u=$work/again
fake_tree "$u" 5.0 'UdfAccess = None\nOther = 1\n'
# shellcheck disable=SC2016 # Firebird's macro
printf 'Config = UDR_config {\n  path = $(root)/my-udr\n}\n' > "$u/plugins.conf"
bash "$script" install --root "$u" --legacy "$work/quarvel.so" --udr "$work/libquarvel_udr.so" > /dev/null
printf 'newer\n' > "$work/newer.so"
out=$(bash "$script" install --root "$u" --legacy "$work/newer.so" --udr "$work/libquarvel_udr.so" 2>&1)
markers=$(grep -c '^# quarvel-install:' "$u/firebird.conf" || true)
cmp -s "$work/newer.so" "$u/UDF/quarvel.so" && cmp -s "$work/libquarvel_udr.so" "$u/my-udr/libquarvel_udr.so" \
  && replaced=yes || replaced=no
sed -i 's/^Other = 1$/Other = 2/' "$u/firebird.conf"
out+=$(bash "$script" uninstall --root "$u" 2>&1)
if [ "$replaced" != yes ]; then
  bad "again" "the modules are not the second install's in UDF/ and my-udr/: $out"
elif [ "$markers" != 1 ]; then
  bad "again" "$markers quarvel lines in firebird.conf after installing twice"
elif [ -e "$u/my-udr" ] || [ -e "$u/UDF" ]; then
  bad "again" "module folders left: $out"
elif [ "$(grep -v '^#' "$u/firebird.conf" | paste -sd/)" != 'UdfAccess = None/Other = 2' ]; then
  bad "again" "firebird.conf after uninstall: $(cat "$u/firebird.conf"); $out"
elif ! grep -q 'stays for you to compare' <<< "$out"; then
  bad "again" "no word of the kept copy: $out"
else
  ok "plugins.conf's UDR folder, installing twice, a line changed in between"
fi

printf '%d passed, %d failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
