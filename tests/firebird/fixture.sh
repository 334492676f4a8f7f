#!/usr/bin/env bash
# Sets up and tears down the Firebird engines that the tests use, all inside
# BUILD/firebird/ (BUILD is the host's work folder: the CMake build tree for
# the system's Firebird 3.0, BUILD/hosts/HOST for another host):
#
#   fixture.sh host BUILD SOURCE GENERATED HOST [ARCHIVE]
#       Describes the host HOST in host.env (fb.sh lists what it holds) and
#       links BUILD/generated to GENERATED, the build's generated files.
#       fb4: Debian 13's Firebird 4.0 in a Debian root made by mmdebstrap
#       once per build tree (BUILD/../fb4-rootfs, kept once complete);
#       fb5, fb6: the relocatable tree ARCHIVE (a .tar.xz), unpacked afresh
#       for each engine root; fb6 runs no legacy external function.
#   fixture.sh embedded BUILD SOURCE MODULE [UDR_MODULE]
#       A private root for the embedded engine, quarvel.so (and the UDR
#       module, when given) copied into its module folders, a database with
#       the five legacy functions declared; writes embedded.env.
#   fixture.sh server-start BUILD SOURCE
#       A private SuperServer on 127.0.0.1 at a free port, with its own root
#       and security database and a SYSDBA password made for this run, and a
#       database with the functions declared; writes server.env. Needs the
#       embedded fixture (it shares its module folders).
#   fixture.sh server-stop BUILD
#       Stops that server by its process id.
#
# fb.sh documents the variables of embedded.env and server.env.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/firebird/fb.sh
source "$here/fb.sh"

# Longest life of a private server, the net under a cleanup that never ran.
readonly server_lifetime=3600
# How long a starting server may take to accept a login.
readonly server_start_seconds=${FB_START_SECONDS:-30}

die() { echo "fixture.sh: $*" >&2; exit 1; }

# Writes NAME=VALUE pairs as a shell file that only the owner can read.
write_env() {
  local file=$1
  shift
  (umask 077 && : > "$file.tmp")
  while [ $# -gt 1 ]; do
    printf '%s=%q\n' "$1" "$2" >> "$file.tmp"
    shift 2
  done
  mv "$file.tmp" "$file"
}

# Creates the database DB in the embedded engine of the root set in
# QUARVEL_FB_ROOT, declares the functions with SOURCE's sql/quarvel-udf.sql
# and checks that its quick check gave the first draw. On a host without
# legacy external functions the database stays empty.
create_database() {
  local source_dir=$1 db=$2 out
  fb_create_database "$db" || die "cannot create $db"
  [ "${QUARVEL_FB_LEGACY:-yes}" = yes ] || return 0
  out=$(FB_DATABASE=$db fb_isql_embedded -i "$source_dir/sql/quarvel-udf.sql" 2>&1) \
    || die "declaring the functions failed: $out"
  printf '%s\n' "$out" | grep -Eq '^[[:space:]]*0\.0+[[:space:]]*$' \
    || die "the quick check gave no first draw of 0: $out"
}

# The Debian root of fb4: Debian 13 with its Firebird 4.0, made once per
# build tree and kept once complete (the file .complete marks that).
make_rootfs() {
  local rootfs=$1
  [ -f "$rootfs/.complete" ] && return 0
  command -v mmdebstrap > /dev/null || die "mmdebstrap is missing (Debian package mmdebstrap)"
  [ "$(id -u)" -eq 0 ] || die "the fb4 host runs its engine under chroot: run as root"
  rm -rf "$rootfs" "$rootfs.tmp"
  echo "making the Debian 13 root $rootfs (mmdebstrap)"
  mmdebstrap --variant=apt --include=firebird4.0-server,firebird4.0-utils,libib-util \
    --dpkgopt='path-exclude=/usr/share/doc/*' trixie "$rootfs.tmp" > "$rootfs.log" 2>&1 \
    || die "mmdebstrap failed: $(tail -20 "$rootfs.log")"
  touch "$rootfs.tmp/.complete"
  mv "$rootfs.tmp" "$rootfs"
}

fixture_host() {
  local build=$1 source_dir=$2 generated=$3 host=$4 archive=${5:-}
  local fb=$build/firebird kind legacy=yes rootfs=''
  mkdir -p "$fb"
  build=$(cd "$build" && pwd)
  fb=$build/firebird
  rm -f "$fb/host.env"
  ln -sfn "$generated" "$build/generated"
  case $host in
    fb4) kind=chroot
      rootfs=$(cd "$build/.." && pwd)/fb4-rootfs
      make_rootfs "$rootfs" ;;
    fb5|fb6) kind=tree
      [ -f "$archive" ] || die "no Firebird tree at '$archive'"
      [ "$host" = fb5 ] || legacy=no ;;
    *) die "unknown host $host" ;;
  esac
  write_env "$fb/host.env" \
    QUARVEL_FB_HOST "$host" \
    QUARVEL_FB_KIND "$kind" \
    QUARVEL_FB_WORK "$build" \
    QUARVEL_FB_SOURCE "$(cd "$source_dir" && pwd)" \
    QUARVEL_FB_LEGACY "$legacy" \
    QUARVEL_FB_ROOTFS "$rootfs" \
    QUARVEL_FB_SERIES 4.0 \
    QUARVEL_FB_ARCHIVE "$archive"
  echo "host $host ($kind) described in $fb/host.env"
}

# Makes the engine root DIR of the host (see fb.sh), the module folders
# QUARVEL_FB_UDF_DIR and QUARVEL_FB_UDR_DIR, firebird.conf settings
# KEY=VALUE as further arguments.
make_engine_root() {
  local dir=$1 kv model conf
  shift
  local args=(--udf "$QUARVEL_FB_UDF_DIR" --udr "$QUARVEL_FB_UDR_DIR")
  for kv in "$@"; do args+=(--set "$kv"); done
  case ${QUARVEL_FB_KIND:-system} in
    system) ;;
    chroot)
      conf=$QUARVEL_FB_ROOTFS/etc/firebird/$QUARVEL_FB_SERIES
      for model in "$QUARVEL_FB_ROOTFS"/usr/lib/*/firebird/"$QUARVEL_FB_SERIES"; do :; done
      [ -f "$model/firebird.msg" ] || die "no Firebird $QUARVEL_FB_SERIES in $QUARVEL_FB_ROOTFS"
      args+=(--system "$model" --conf "$conf")
      # The root lies over the Debian root's /etc folder: its other files too.
      mkdir -p "$dir"
      cp -n "$conf"/*.conf "$dir/"
      # Debian's firebird.conf includes service-port.conf (port 3050) before
      # the settings firebird-root.sh appends, and the first one counts.
      printf '# The port is set in firebird.conf of this private root.\n' > "$dir/service-port.conf" ;;
    tree)
      if [ ! -f "$dir/firebird.conf" ]; then
        rm -rf "$dir" "$dir.unpack"
        mkdir -p "$dir.unpack"
        tar -xJf "$QUARVEL_FB_ARCHIVE" -C "$dir.unpack" || die "cannot unpack $QUARVEL_FB_ARCHIVE"
        mv "$dir.unpack/firebird" "$dir"
        rmdir "$dir.unpack"
      fi
      args+=(--tree) ;;
  esac
  bash "$here/../../scripts/firebird-root.sh" "$dir" "${args[@]}"
}

# Prints the engine's version, as the embedded engine on DB reports it.
engine_version() {
  # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
  printf 'set heading off;
select rdb$get_context(%s, %s) from rdb$database;
' "'SYSTEM'" "'ENGINE_VERSION'" \
    | FB_DATABASE=$1 fb_isql_embedded | fb_values
}

fixture_embedded() {
  local build=$1 source_dir=$2 module=$3 udr=${4:-}
  local fb=$build/firebird
  rm -rf "$fb/embedded" "$fb/udf" "$fb/udr" "$fb/embedded.env"
  mkdir -p "$fb"
  fb_load_host "$build"
  QUARVEL_FB_UDF_DIR=$fb/udf QUARVEL_FB_UDR_DIR=$fb/udr
  make_engine_root "$fb/embedded" ServerMode=SuperClassic
  install -m 644 "$module" "$fb/udf/quarvel.so"
  if [ -n "$udr" ]; then
    install -m 644 "$udr" "$fb/udr/"
  fi
  write_env "$fb/embedded.env" \
    QUARVEL_FB_ROOT "$fb/embedded" \
    QUARVEL_FB_LOCK "$fb/embedded/lock" \
    QUARVEL_FB_UDF_DIR "$fb/udf" \
    QUARVEL_FB_UDR_DIR "$fb/udr" \
    QUARVEL_FB_DATABASE "$fb/embedded/quarvel.fdb"
  fb_load_embedded "$build"
  create_database "$source_dir" "$QUARVEL_FB_DATABASE"
  echo "embedded engine ready: $QUARVEL_FB_DATABASE"
  echo "engine version (${QUARVEL_FB_HOST:-fb3}): $(engine_version "$QUARVEL_FB_DATABASE" | tee "$fb/engine-version.txt")"
  fb_host_isql "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" -z -q < /dev/null 2>&1 | head -1
}

# Prints a TCP port on 127.0.0.1 that nothing listens on at this moment.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Stops the server recorded in BUILD/firebird/server.env, if it still runs:
# SIGTERM, then SIGKILL after 15 seconds.
stop_server() {
  local build=$1 pid i
  [ -f "$build/firebird/server.env" ] || return 0
  fb_load_server "$build"
  pid=$QUARVEL_FB_SERVER_PID
  fb_is_server_pid "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 150; i++)); do
    fb_is_server_pid "$pid" || return 0
    sleep 0.1
  done
  echo "fixture.sh: server $pid ignored SIGTERM for 15 s; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

# Makes (or remakes, with another PORT) the server's root in DIR.
make_server_root() {
  local source_dir=$1 dir=$2 port=$3
  make_engine_root "$dir/root" ServerMode=Super RemoteServicePort="$port" \
    SecurityDatabase="$dir/security3.fdb"
}

# Starts the server of BUILD/firebird/server on PORT, writes server.env and
# waits until SYSDBA can log in. Returns non-zero (the server stopped) if it
# exits or accepts no login in time, as when another program took the port.
start_server_once() {
  local build=$1 dir=$2 port=$3
  local log=$dir/server.log pid_file=$dir/server.pid pid='' i
  rm -f "$pid_file"
  # The server runs in its own session, its output in a file, so that the
  # CTest fixture step ends while it goes on. The inner shell records the
  # PID that exec hands to the server.
  fb_host_commands "$dir/root"
  # shellcheck disable=SC2016 # $$ is the inner shell's
  FIREBIRD=$dir/root FIREBIRD_LOCK=$dir/root/lock setsid \
    timeout -s KILL "$server_lifetime" \
    bash -c 'echo $$ > "$1"; shift; exec "$@"' server "$pid_file" "${FB_WRAP[@]}" "${FB_SERVER[@]}" \
    < /dev/null > "$log" 2>&1 &
  for ((i = 0; i < 50; i++)); do
    pid=$(cat "$pid_file" 2>/dev/null || true)
    [ -z "$pid" ] || break
    sleep 0.1
  done
  [ -n "$pid" ] || return 1

  write_env "$build/firebird/server.env" \
    QUARVEL_FB_SERVER_ROOT "$dir/root" \
    QUARVEL_FB_SERVER_LOCK "$dir/root/lock" \
    QUARVEL_FB_SERVER_PORT "$port" \
    QUARVEL_FB_SERVER_DATABASE "$dir/quarvel.fdb" \
    QUARVEL_FB_SERVER_DSN "127.0.0.1/$port:$dir/quarvel.fdb" \
    QUARVEL_FB_PASSWORD_FILE "$dir/sysdba.password" \
    QUARVEL_FB_SERVER_PID "$pid" \
    QUARVEL_FB_SERVER_LOG "$log"
  fb_load_server "$build"
  for ((i = 0; i < server_start_seconds * 5; i++)); do
    # Alive is enough here: the inner shell may not have reached exec yet.
    kill -0 "$pid" 2>/dev/null || return 1
    if printf 'select 1 from rdb$database;\n' | FB_TIMEOUT=10 fb_isql_server > /dev/null 2>&1; then
      echo "server ready: pid $pid, $QUARVEL_FB_SERVER_DSN"
      # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
      echo "server version: $(printf 'set heading off;\nselect rdb$get_context(%s, %s) from rdb$database;\n' \
        "'SYSTEM'" "'ENGINE_VERSION'" | fb_isql_server | fb_values)"
      return 0
    fi
    sleep 0.2
  done
  stop_server "$build"
  return 1
}

fixture_server_start() {
  local build=$1 source_dir=$2
  local fb=$build/firebird dir=$build/firebird/server attempt port
  [ -f "$fb/embedded.env" ] || die "the embedded fixture has not run"
  fb_load_embedded "$build"
  stop_server "$build"
  fb_load_embedded "$build"
  rm -rf "$dir" "$fb/server.env"
  mkdir -p "$dir"
  port=$(free_port)
  make_server_root "$source_dir" "$dir" "$port"
  (umask 077 && od -An -N12 -tx1 /dev/urandom | tr -d ' \n' > "$dir/sysdba.password")

  # The security database and the server's database are made before the
  # server starts, by the embedded engine on the server's root.
  QUARVEL_FB_ROOT=$dir/root QUARVEL_FB_LOCK=$dir/root/lock
  printf 'create database %s;\ncreate user SYSDBA password %s;\ncommit;\n' \
    "$(fb_sql_string "$dir/security3.fdb")" "$(fb_sql_string "$(cat "$dir/sysdba.password")")" \
    | FB_DATABASE='' fb_isql_embedded || die "cannot create the security database"
  create_database "$source_dir" "$dir/quarvel.fdb"
  # The engine unloads quarvel.so once no attachment in the server process
  # uses it, which resets the generator; lingering keeps the database open,
  # so one attachment after another sees one module, as on a busy server.
  printf 'alter database set linger to %d;\ncommit;\n' "$server_lifetime" \
    | FB_DATABASE=$dir/quarvel.fdb fb_isql_embedded || die "cannot set linger"

  # A free port may be taken before the server binds it: try another.
  for attempt in 1 2 3; do
    if [ "$attempt" -gt 1 ]; then
      port=$(free_port)
      make_server_root "$source_dir" "$dir" "$port"
    fi
    start_server_once "$build" "$dir" "$port" && return 0
    echo "server start $attempt failed; log: $(cat "$dir/server.log")" >&2
  done
  rm -f "$fb/server.env"
  die "the server did not start"
}

case ${1:-} in
  host) [ $# -ge 5 ] || die "usage: fixture.sh host BUILD SOURCE GENERATED HOST [ARCHIVE]"
    fixture_host "${@:2}" ;;
  embedded) [ $# -ge 4 ] || die "usage: fixture.sh embedded BUILD SOURCE MODULE [UDR_MODULE]"
    fixture_embedded "${@:2}" ;;
  server-start) [ $# -eq 3 ] || die "usage: fixture.sh server-start BUILD SOURCE"
    fixture_server_start "$2" "$3" ;;
  server-stop) [ $# -eq 2 ] || die "usage: fixture.sh server-stop BUILD"
    stop_server "$2" ;;
  *) die "usage: fixture.sh host|embedded|server-start|server-stop ..." ;;
esac
