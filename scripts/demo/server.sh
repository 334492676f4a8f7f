#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2154 # FBH_* come from harness.py env
# The private server of scripts/demo.sh --server: a SuperServer on
# 127.0.0.1 at a free port, with quarvel.so (UdfAccess restricted to the
# private module folder) and libquarvel_udr.so installed, one database per
# interface (sql/quarvel-udr.sql declares the UDR functions under the legacy
# names) and a SYSDBA password made for this run. It runs until SIGINT or
# SIGTERM, then stops the server by its process id and waits for it.
#
#   server.sh HOST DIR TEMPORARY MODULE [UDR_MODULE]
#
# HOST is fb3 (the system's Firebird 3.0), fb4 or fb5 (tools/firebird/
# hosts.conf); DIR, an absolute path that exists, keeps everything, and
# with TEMPORARY true it is removed at the end (scripts/demo.sh made it),
# with false kept. The engines are set up by the Firebird layer of the
# tests, tools/firebird/harness.py, with DIR/HOST as their work folder.
#
#   QUARVEL_FIREBIRD5_TREE=FILE  fb5's .tar.xz (default: hosts.conf's,
#                                ../shared/hosts/firebird-5.0.4-linux-x64.tar.xz)
#   QUARVEL_FB4_ROOTFS=DIR       a complete Debian root for fb4 to use in
#                                place of making DIR/fb4-rootfs (default: the
#                                build tree's hosts/fb4-rootfs, if complete)
#   QUARVEL_BUILD_DIR=DIR        the build tree (default: build/)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUARVEL_BUILD_DIR:-$root/build}
harness=$root/tools/firebird/harness.py
# The server's databases stay open this long with no attachment, so that
# each module, and its generator, stays loaded from one client to the next.
readonly linger_seconds=3600

if [ $# -lt 4 ] || [ $# -gt 5 ] || [ ! -d "$2" ] || [[ $2 != /* ]] \
    || { [ "$3" != true ] && [ "$3" != false ]; }; then
  echo "usage: server.sh HOST DIR TEMPORARY MODULE [UDR_MODULE]" >&2
  exit 2
fi
host=$1 dir=$2 temporary=$3 module=$4 udr_module=${5:-}

step() { printf '\n== %s\n' "$*"; }
die() { echo "demo: $*" >&2; exit 1; }

work=$dir/$host

# Loads the settings of the work folder's host, embedded engine and, once
# started, server (QUARVEL_FB_*, FBH_*); fails while no server was started.
load_server() {
  local settings
  settings=$(python3 "$harness" env "$work" --server 2> /dev/null) || return 1
  eval "$settings"
}
# Is PID the work folder's server?
is_server_pid() { python3 "$harness" is-server-pid "$work" "$1"; }

# A server that an earlier run left in this folder is not taken over.
if load_server && is_server_pid "$QUARVEL_FB_SERVER_PID"; then
  die "a server of an earlier run still runs in $work (pid $QUARVEL_FB_SERVER_PID): stop that run first"
fi

# Whether this run started its server, and its PID.
started=false
server_pid=''
sleeper=''
# Stops the server (when it was started), then removes the temporary folder;
# a folder the user named is kept as it is. Runs once, at every exit.
# shellcheck disable=SC2317 # run by the EXIT trap
finish() {
  local status=$?
  trap - EXIT INT TERM
  [ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null || true
  if $started && load_server; then
    step "stopping the server${server_pid:+ (pid $server_pid)}"
    python3 "$harness" server-stop "$work" || status=1
    if is_server_pid "$QUARVEL_FB_SERVER_PID"; then
      echo "demo: the server (pid $QUARVEL_FB_SERVER_PID) is still running" >&2
      status=1
    else
      echo "server stopped"
    fi
  fi
  if $temporary; then
    rm -rf "$dir"
    echo "$dir removed"
  else
    echo "kept: $dir (run again to make it anew)"
  fi
  exit "$status"
}
trap finish EXIT
# Ctrl-C and SIGTERM are how this demo is meant to end: a clean stop.
trap 'exit 0' INT TERM

case $host in
  fb3) ;;
  fb4)
    mkdir -p "$work"
    shared_rootfs=${QUARVEL_FB4_ROOTFS:-$build/hosts/fb4-rootfs}
    # Making a Debian root takes minutes: one that is complete is linked.
    if [ ! -e "$dir/fb4-rootfs" ] && [ -f "$shared_rootfs/.complete" ]; then
      ln -s "$(cd "$shared_rootfs" && pwd)" "$dir/fb4-rootfs"
      echo "Debian root: $dir/fb4-rootfs -> $(readlink "$dir/fb4-rootfs")"
    fi
    step "host fb4: Firebird 4.0 in the Debian 13 root $dir/fb4-rootfs"
    python3 "$harness" host "$work" "$build/generated" fb4 ;;
  fb5)
    archive=$(python3 "$harness" archive fb5)
    [ -f "$archive" ] || die "no Firebird 5 tree at $archive (set QUARVEL_FIREBIRD5_TREE)"
    mkdir -p "$work"
    step "host fb5: Firebird 5 from $archive"
    python3 "$harness" host "$work" "$build/generated" fb5 "$archive" ;;
  *) die "unknown host $host" ;;
esac

step "engine root, module folders and the legacy database ($work/firebird)"
if [ -n "$udr_module" ] && [ -f "$udr_module" ]; then
  python3 "$harness" embedded "$work" "$module" "$udr_module"
else
  udr_module=''
  python3 "$harness" embedded "$work" "$module"
fi

step "the private server"
started=true
python3 "$harness" server-start "$work"
load_server || die "the server's settings are missing"
server_pid=$QUARVEL_FB_SERVER_PID
server_db_dir=$(dirname "$QUARVEL_FB_SERVER_DATABASE")
port=$QUARVEL_FB_SERVER_PORT

udr_db=''
if [ -n "$udr_module" ]; then
  step "the UDR database, through the server (sql/quarvel-udr.sql)"
  udr_db=$server_db_dir/udr.fdb
  udr_dsn=127.0.0.1/$port:$udr_db
  python3 "$harness" create-database "$work" "$udr_dsn" || die "the UDR database failed"
  out=$(python3 "$harness" declare "$work" "$udr_dsn" "$root/sql/quarvel-udr.sql") \
    || die "the UDR database failed"
  # The script ends with its quick check, SetRandSeed(0) then GetRandom(100),
  # in the server's own UDR module, which therefore is loaded and past one draw.
  # Their values follow the columns' headings, which the engine writes in
  # capitals.
  read -r seeded first <<< "$(python3 "$harness" values <<< "$out" \
    | grep -Evi '^(SetRandSeed|GetRandom)|^=+' | tr '\n' ' ')"
  echo "quick check through the server: SetRandSeed(0) returned $seeded, then GetRandom(100) $first"
  printf 'alter database set linger to %d;\ncommit;\n' "$linger_seconds" \
    | python3 "$harness" isql "$work" --server --dsn "$udr_dsn" || die "cannot set linger on $udr_db"
  echo "database: $udr_db"
else
  echo "(no UDR module: the server has the legacy functions only)"
fi

# What a client needs. The path after host:port is the server's own path of
# the database, absolute.
# The system's isql-fb (a Firebird 3.0 client) talks to every host; the
# tree of fb5 has an isql of its own as well.
client=isql-fb
[ "$FBH_kind" != tree ] || client="isql-fb (or $QUARVEL_FB_SERVER_ROOT/$FBH_isql)"
step "private Firebird server ready ($FBH_host, $(cat "$work/firebird/engine-version.txt"))"
printf '%s\n' \
  "server pid: $server_pid" \
  "listening on: 127.0.0.1:$port (loopback only)" \
  "legacy functions (quarvel.so): inet://127.0.0.1:$port/$QUARVEL_FB_SERVER_DATABASE"
[ -z "$udr_db" ] || echo "UDR functions (libquarvel_udr.so): inet://127.0.0.1:$port/$udr_db"
printf '%s\n' \
  "the same in the host/port:path form: 127.0.0.1/$port:$QUARVEL_FB_SERVER_DATABASE${udr_db:+ and 127.0.0.1/$port:$udr_db}" \
  "user: SYSDBA" \
  "password file: $QUARVEL_FB_PASSWORD_FILE" \
  "each module has one generator for the whole server: a seed set in one attachment decides what the next ones draw" \
  "UdfAccess: Restrict $QUARVEL_FB_LEGACY_DIR" \
  "UDR module folder: $QUARVEL_FB_UDR_DIR" \
  "server log: $QUARVEL_FB_SERVER_LOG" \
  "" \
  "try: $client -u SYSDBA -f $QUARVEL_FB_PASSWORD_FILE inet://127.0.0.1:$port/${udr_db:-$QUARVEL_FB_SERVER_DATABASE}" \
  "  (node-firebird: host 127.0.0.1, port $port, database the path above;" \
  "   DBD::Firebird: dbi:Firebird:db=PATH;host=127.0.0.1;port=$port;" \
  "   PDO_Firebird: firebird:dbname=127.0.0.1/$port:PATH)" \
  "stop: Ctrl-C in this terminal, or kill $$ (SIGTERM, which also stops a demo started in the background); the folder $( $temporary && echo 'is removed' || echo 'is kept')" \
  "the server stops by itself at the latest when FB_SERVER_LIFETIME ($(python3 "$harness" lifetime) s, tools/firebird/harness.py) runs out"

# Waits for the signal; a server that ends on its own ends the demo.
while is_server_pid "$server_pid"; do
  sleep 1 &
  sleeper=$!
  wait "$sleeper" || true
  sleeper=''
done
echo "demo: the server (pid $server_pid) ended on its own; its log:" >&2
tail -20 "$QUARVEL_FB_SERVER_LOG" >&2 || true
exit 1
