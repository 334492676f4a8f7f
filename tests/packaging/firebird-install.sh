#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2154 # FBH_* come from harness.py env
# scripts/install-firebird.sh on the Firebird layout of one host, the way a
# DBA uses it, ending in the known answers through a server of that layout:
#
#   tests/packaging/firebird-install.sh HOST_WORK BUILD [ARCHIVE]
#
#   HOST_WORK  the work folder of a host of tools/firebird (its kind says
#              the layout; the test works in HOST_WORK/firebird/install):
#              system, this machine's Debian 12 Firebird 3.0, and chroot,
#              the Debian 13 root with Firebird 4.0: Debian's folders,
#              copied into a stage where the script installs (--destdir),
#              so the system and the root never change; tree: a Firebird
#              tree as the project's installer lays it out (/opt/firebird:
#              UDF/, plugins/udr/, firebird.conf), unpacked afresh
#   BUILD      the build tree with quarvel.so, libquarvel_udr.so and
#              generated/installed.cases
#   ARCHIVE    instead of the host's own tree, this one (the 2.5 tree, for
#              which tools/firebird has no host yet: bin/isql and the
#              SuperClassic bin/fb_smp_server)
#
# Steps: a snapshot of the layout; install --build BUILD; the modules are
# plain files, mode 644, the built ones, and UdfAccess allows the UDF folder;
# a private server of the layout (loopback, a free port, its own lock
# folder and security database, stopped by its PID) that reads the
# installed firebird.conf, with only its port, address and security
# database changed in a copy that a private mount namespace lays over the
# file; declare, each interface the layout runs in a database of its own;
# the known answers through the server; drop and uninstall with the
# script; the layout compared with the snapshot. Needs root; outside CI a
# user who is not root gets a notice and exit status 77 (skipped).
set -euo pipefail

{ [ $# -ge 2 ] && [ $# -le 3 ]; } || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
host_work=$1 build=$2 archive=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script=$here/../../scripts/install-firebird.sh
harness=$here/../../tools/firebird/harness.py

readonly server_lifetime=600 server_start_seconds=30

fail() { echo "firebird-install: $*" >&2; exit 1; }
# TEXT as an SQL string literal, every single quote doubled.
sql_string() { local quote="'"; printf "'%s'" "${1//$quote/$quote$quote}"; }
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && fail "needs root (a private mount namespace for the server)"
  echo "firebird-install: not root; skipped (the server runs in a private mount namespace)"
  exit 77
fi

work=$host_work/firebird/install
rm -rf "$work"
mkdir -p "$work/run/lock" "$work/run/log"
work=$(cd "$work" && pwd)
build=$(cd "$build" && pwd)
cases=$build/generated/installed.cases
run=$work/run
server_pid=''

stop_server() {
  local i
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2> /dev/null || { server_pid=''; return 0; }
  for ((i = 0; i < 150; i++)); do
    kill -0 "$server_pid" 2> /dev/null || { server_pid=''; return 0; }
    sleep 0.1
  done
  kill -KILL "$server_pid" 2> /dev/null || true
  server_pid=''
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# --- the layout -------------------------------------------------------------
# where: the script's options for it; top: the folder compared before and
# after; series, fb_root (Firebird root as the layout names it), base (the
# system root its programs run in, Debian only), stage; isql_program and
# server, the layout's programs (hosts.conf's isql and first server).

if [ -n "$archive" ]; then
  kind=tree isql_program=bin/isql server=(bin/fb_smp_server)
else
  # The host's values (FBH_*) and its work folder's (QUARVEL_FB_*).
  eval "$(python3 "$harness" env "$host_work")"
  kind=$FBH_kind isql_program=$FBH_isql
  read -r mode _ <<< "$FBH_servers"
  server_of_mode=FBH_server_$mode
  read -r -a server <<< "${!server_of_mode}"
  archive=${QUARVEL_FB_ARCHIVE:-}
fi
case $kind in
  tree)
    mkdir -p "$work/tree"
    tar -xJf "$archive" -C "$work/tree" || fail "cannot unpack $archive"
    fb_root=$work/tree/firebird
    where=(--root "$fb_root")
    top=$fb_root
    isql_program=$fb_root/$isql_program
    server[0]=$fb_root/${server[0]}
    base='' stage='' ;;
  system|chroot)
    base=/
    [ "$kind" = system ] || base=$QUARVEL_FB_ROOTFS
    stage=$work/stage
    for fb_root in "${base%/}"/usr/lib/*/firebird/[0-9].[0-9]; do :; done
    [ -d "$fb_root" ] || fail "no Debian Firebird below $base"
    fb_root=${fb_root#"${base%/}"}
    series=${fb_root##*/}
    # Copies of the Firebird folders, their links kept as they are; modules
    # of an earlier quarvel package are not the layout's own.
    for dir in "$fb_root" "/etc/firebird/$series"; do
      mkdir -p "$stage$(dirname "$dir")"
      cp -a "${base%/}$dir" "$stage$dir"
    done
    rm -f "$stage$fb_root/UDF/quarvel.so" "$stage$fb_root/plugins/udr/libquarvel_udr.so"
    where=(--destdir "$stage")
    top=$stage ;;
  *) fail "a host of kind $kind has no layout to install into" ;;
esac
if [ -z "$base" ]; then
  series=$(bash "$script" show "${where[@]}" | sed -n '1s/^Firebird \([0-9.]*\) .*/\1/p')
fi
conf=$(bash "$script" show "${where[@]}" | sed -n 's/^  firebird.conf  \([^ ]*\) .*/\1/p')
{ [ -n "$series" ] && [ -n "$conf" ]; } || fail "install-firebird.sh show told no version or firebird.conf"
legacy=yes udr=yes
[ "$series" != 6.0 ] || legacy=no
[ "$series" != 2.5 ] || udr=no
echo "== Firebird $series, $kind layout ($fb_root${stage:+, staged in $stage})"

# One line per file below DIR: path, type, mode, and the link's target or
# the file's checksum. Left out: the server's own log, which a tree's server
# writes at its top (firebird.log) and Debian's 4.0 in its root folder
# (firebird4.0.log).
snapshot() {
  (cd "$1" && find . ! -name 'firebird*.log' -printf '%p %y %m %l\n' | sort \
    && find . -type f ! -name 'firebird*.log' -print0 | sort -z | xargs -0 md5sum)
}
snapshot "$top" > "$work/before.txt"

# --- install ----------------------------------------------------------------
echo "== install"
bash "$script" install "${where[@]}" --build "$build"
staged() { printf '%s%s' "$stage" "$1"; }
check_module() {
  local built=$1 installed
  installed=$(staged "$2")
  { [ -f "$installed" ] && [ ! -L "$installed" ]; } || fail "$2 is missing or not a plain file"
  [ "$(stat -c %a "$installed")" = 644 ] || fail "$2 has mode $(stat -c %a "$installed"), want 644"
  cmp -s "$built" "$installed" || fail "$2 is not $built"
}
[ "$udr" = no ] || check_module "$build/libquarvel_udr.so" "$fb_root/plugins/udr/libquarvel_udr.so"
active_udf_access=$(grep -i '^[[:space:]]*UdfAccess' "$(staged "$conf")" || true)
if [ "$legacy" = yes ]; then
  check_module "$build/quarvel.so" "$fb_root/UDF/quarvel.so"
  # 2.5 allows its UDF folder when firebird.conf says nothing.
  if [ "$series" = 2.5 ]; then want=''; else want='UdfAccess = Restrict UDF'; fi
  [ "$active_udf_access" = "$want" ] || fail "active UdfAccess lines after install: [$active_udf_access], want [$want]"
else
  [ ! -e "$(staged "$fb_root/UDF/quarvel.so")" ] || fail "the legacy module was installed on $series"
  [ -z "$active_udf_access" ] || fail "UdfAccess set although the legacy module was not installed: $active_udf_access"
fi

# --- a server of the installed layout ----------------------------------------
# run/conf: the installed configuration folder with the server's port,
# bind address and security database set; laid over the installed one in
# the server's mount namespace. The engine reads a setting's first
# occurrence, so each one's active lines are commented out in the copy.
port=$(python3 "$harness" free-port)
mkdir -p "$run/conf"
cp -a "$(staged "$(dirname "$conf")")/." "$run/conf/"
settings=("RemoteServicePort = $port" "RemoteBindAddress = 127.0.0.1")
[ "$series" = 2.5 ] || settings+=("SecurityDatabase = $run/security.fdb")
sed_args=()
for setting in "${settings[@]}"; do
  sed_args+=(-e "s/^[[:space:]]*${setting%% *}[[:space:]]*=/#&/I")
done
sed -i "${sed_args[@]}" "$run/conf/firebird.conf"
printf '%s\n' "${settings[@]}" >> "$run/conf/firebird.conf"
# Debian 13 sets the port in service-port.conf, which firebird.conf includes.
[ ! -f "$run/conf/service-port.conf" ] || : > "$run/conf/service-port.conf"
# 2.5 keeps its users in the tree's security2.fdb: the server gets a copy.
[ "$series" != 2.5 ] || cp "$fb_root/security2.fdb" "$run/security2.fdb"

# The command that runs a program of the layout in a private mount
# namespace laying run/conf over the installed configuration (and, for
# Debian, the staged folders over the system root's and run/log over its
# log folder), inside the Debian root when it is not /. Nothing outside
# that namespace sees any of it.
if [ -z "$base" ]; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  in_layout=(env -u LD_LIBRARY_PATH FIREBIRD="$fb_root" FIREBIRD_LOCK="$run/lock"
    unshare -m -- sh -c 'set -e
      mount --bind "$1/conf/firebird.conf" "$2/firebird.conf"
      [ ! -f "$1/security2.fdb" ] || mount --bind "$1/security2.fdb" "$2/security2.fdb"
      shift 2
      exec "$@"' layout "$run" "$fb_root")
else
  # shellcheck disable=SC2016 # expanded by the inner shell
  in_layout=(env -u FIREBIRD FIREBIRD_LOCK="$run/lock"
    unshare -m -- sh -c 'set -e
      base=$1 stage=$2 root=$3 run=$4 work=$5
      shift 5
      mount --bind "$stage$root" "$base$root"
      mount --bind "$run/conf" "$base/etc/firebird/${root##*/}"
      mkdir -p "$base/var/log/firebird"
      mount --bind "$run/log" "$base/var/log/firebird"
      if [ -z "$base" ]; then exec "$@"; fi
      mkdir -p "$base$work"
      mount --bind "$work" "$base$work"
      exec chroot "$base" "$@"' layout "${base%/}" "$stage" "$fb_root" "$run" "$work")
fi

# SYSDBA: 2.5's tree comes with masterkey; later ones get a security
# database of this run's own, made by the embedded engine.
if [ "$series" = 2.5 ]; then
  password=masterkey
else
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  printf 'create database %s;\ncreate user SYSDBA password %s;\ncommit;\n' \
    "$(sql_string "$run/security.fdb")" "$(sql_string "$password")" \
    | "${in_layout[@]}" timeout -s KILL 60 "$isql_program" -q -b -u SYSDBA > "$run/security.log" 2>&1 \
    || fail "cannot create the security database: $(cat "$run/security.log")"
fi
export ISC_USER=SYSDBA ISC_PASSWORD=$password

# isql as a client of the server, on the database DSN (empty: unattached).
isql_command=("${in_layout[@]}" timeout -s KILL 60 "$isql_program" -q -b -ch UTF8)
server_isql() {
  local target=()
  [ -z "$dsn" ] || target=("$dsn")
  "${isql_command[@]}" "${target[@]}"
}

echo "== server on 127.0.0.1:$port"
# In a session of its own, its output in a file; the inner shell records
# the PID that exec hands on to the server.
# shellcheck disable=SC2016 # $$ is the inner shell's
setsid timeout -s KILL "$server_lifetime" bash -c 'echo $$ > "$1"; shift; exec "$@"' server \
  "$run/server.pid" "${in_layout[@]}" "${server[@]}" < /dev/null > "$run/server.log" 2>&1 &
for ((i = 0; i < 50; i++)); do
  server_pid=$(cat "$run/server.pid" 2> /dev/null || true)
  [ -z "$server_pid" ] || break
  sleep 0.1
done
[ -n "$server_pid" ] || fail "the server did not start: $(cat "$run/server.log")"
dsn=''
for ((i = 0; ; i++)); do
  kill -0 "$server_pid" 2> /dev/null || fail "the server stopped: $(cat "$run/server.log")"
  printf 'create database %s;\n' "$(sql_string "127.0.0.1/$port:$run/probe.fdb")" \
    | server_isql > /dev/null 2>&1 && break
  [ "$i" -lt $((server_start_seconds * 5)) ] || fail "the server took no login in ${server_start_seconds}s: $(cat "$run/server.log")"
  sleep 0.2
done

# --- declare, the known answers, drop -----------------------------------------
# Through a server the module stays loaded between attachments, so every
# case starts from SetRandSeed(0), the state of a fresh load.
awk '
  /^\[/ { print; getline; if ($0 !~ /SetRandSeed/) { print "select SetRandSeed(0) from rdb$database;"; seeded = 1 } }
  /^[=~]>/ && seeded { $0 = substr($0, 1, 2) " 0" substr($0, 3); seeded = 0 }
  { print }' "$cases" > "$run/seeded.cases"

interfaces=()
[ "$legacy" = no ] || interfaces+=(legacy)
[ "$udr" = no ] || interfaces+=(udr)
for interface in "${interfaces[@]}"; do
  dsn=127.0.0.1/$port:$run/$interface.fdb
  printf 'create database %s;\n' "$(sql_string "$dsn")" | dsn='' server_isql
  echo "== declare $interface"
  bash "$script" declare "${where[@]}" --database "$dsn" --sql "$interface"
  echo "== known answers, $interface"
  python3 "$harness" command-cases "$run/seeded.cases" -- "${isql_command[@]}" "$dsn"
done

echo "== drop and uninstall"
user_functions() {
  # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
  printf 'set heading off;\nselect count(*) from rdb$functions where coalesce(rdb$system_flag, 0) = 0;\n' \
    | server_isql | python3 "$harness" values
}
last=${interfaces[-1]}
for interface in "${interfaces[@]}"; do
  [ "$interface" != "$last" ] || continue
  dsn=127.0.0.1/$port:$run/$interface.fdb
  bash "$script" drop "${where[@]}" --database "$dsn" --sql "$interface"
  python3 "$harness" check "no function left in the $interface database" 0 "$(user_functions)"
done
dsn=127.0.0.1/$port:$run/$last.fdb
bash "$script" uninstall "${where[@]}" --database "$dsn" --sql "$last"
python3 "$harness" check "no function left in the $last database" 0 "$(user_functions)"
stop_server

snapshot "$top" > "$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" > "$work/layout.diff"; then
  cat "$work/layout.diff" >&2
  fail "uninstall left the layout changed (above: < before, > after)"
fi
echo "firebird-install: Firebird $series ($kind): installed, declared, known answers, dropped, uninstalled; the layout is as before"
