#!/usr/bin/env bash
# Sets up and tears down the Firebird engines that the tests use, all inside
# BUILD/firebird/ (BUILD is the CMake build tree):
#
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
readonly server_start_seconds=30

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
# and checks that its quick check gave the first draw.
create_database() {
  local source_dir=$1 db=$2 out
  fb_create_database "$db" || die "cannot create $db"
  out=$(FB_DATABASE=$db fb_isql_embedded -i "$source_dir/sql/quarvel-udf.sql" 2>&1) \
    || die "declaring the functions failed: $out"
  printf '%s\n' "$out" | grep -Eq '^[[:space:]]*0\.0+[[:space:]]*$' \
    || die "the quick check gave no first draw of 0: $out"
}

fixture_embedded() {
  local build=$1 source_dir=$2 module=$3 udr=${4:-}
  local fb=$build/firebird
  rm -rf "$fb/embedded" "$fb/udf" "$fb/udr" "$fb/embedded.env"
  mkdir -p "$fb"
  bash "$source_dir/scripts/firebird-root.sh" "$fb/embedded" \
    --udf "$fb/udf" --udr "$fb/udr" --set ServerMode=SuperClassic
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
  pid=$(sed -n 's/^QUARVEL_FB_SERVER_PID=//p' "$build/firebird/server.env")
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
  bash "$source_dir/scripts/firebird-root.sh" "$dir/root" \
    --udf "$QUARVEL_FB_UDF_DIR" --udr "$QUARVEL_FB_UDR_DIR" \
    --set ServerMode=Super \
    --set RemoteServicePort="$port" \
    --set SecurityDatabase="$dir/security3.fdb"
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
  FIREBIRD=$dir/root FIREBIRD_LOCK=$dir/root/lock setsid \
    timeout -s KILL "$server_lifetime" \
    bash -c 'echo $$ > "$1"; exec /usr/sbin/firebird -d' server "$pid_file" \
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
  # The engine unloads quarvel.so when the last attachment to the database
  # closes, which resets the generator; lingering keeps the database open,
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
  embedded) [ $# -ge 4 ] || die "usage: fixture.sh embedded BUILD SOURCE MODULE [UDR_MODULE]"
    fixture_embedded "${@:2}" ;;
  server-start) [ $# -eq 3 ] || die "usage: fixture.sh server-start BUILD SOURCE"
    fixture_server_start "$2" "$3" ;;
  server-stop) [ $# -eq 2 ] || die "usage: fixture.sh server-stop BUILD"
    stop_server "$2" ;;
  *) die "usage: fixture.sh embedded|server-start|server-stop ..." ;;
esac
