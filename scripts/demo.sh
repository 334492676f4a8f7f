#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quarvel's main job in one command: the module loaded by a real Firebird 3
# engine and its functions called from SQL. On a fresh machine it installs
# what is missing, builds the module when it is missing or older than its
# sources, makes a private Firebird root and database (embedded engine: no
# server, no system service, no password), copies the module in, declares
# the functions and runs a short series of queries.
#
#   scripts/demo.sh [DIR]          the demo; DIR keeps the root and the
#                                  database (made anew on every run),
#                                  otherwise a temporary folder is used and
#                                  removed at the end
#   scripts/demo.sh --shell [DIR]  the same setup, then an isql-fb prompt on
#                                  the database with the functions declared
#   scripts/demo.sh --server [--fb4|--fb5] [DIR]
#                                  a private SuperServer for real clients:
#                                  127.0.0.1 at a free port, both modules
#                                  installed, one database per interface, a
#                                  SYSDBA password made for this run in a
#                                  mode-600 file; prints the connection
#                                  strings and runs until Ctrl-C in its
#                                  terminal or SIGTERM (kill PID, also
#                                  when run in the background), which
#                                  stops the server. DIR
#                                  keeps it all (made anew on every run),
#                                  otherwise a temporary folder is used and
#                                  removed at the end. --fb4: Firebird 4.0
#                                  of Debian 13, in a private Debian root
#                                  (mmdebstrap, as root); --fb5: the
#                                  Firebird 5 tree QUARVEL_FIREBIRD5_TREE
#                                  (default ../shared/hosts/firebird-5.0.4-
#                                  linux-x64.tar.xz); scripts/demo/server.sh
#                                  says more
#   --module FILE [--udr-module FILE]
#                                  use these built modules as they are:
#                                  nothing is installed or built (the tests
#                                  run the demo so, on their build tree)
#
#   QUARVEL_BUILD_DIR=DIR          build tree to use (default: build/dev,
#                                  the dev preset's)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUARVEL_BUILD_DIR:-$root/build/dev}
# Longest run of one non-interactive isql-fb.
readonly isql_seconds=120

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

shell=false
server=false
host=fb3
dir=''
module=''
udr_module=''
while [ $# -gt 0 ]; do
  case $1 in
    --shell) shell=true ;;
    --server) server=true ;;
    --fb4|--fb5) host=${1#--} ;;
    --module) [ $# -ge 2 ] || usage; module=$2; shift ;;
    --udr-module) [ $# -ge 2 ] || usage; udr_module=$2; shift ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) [ -z "$dir" ] || usage; dir=$1 ;;
  esac
  shift
done
# The other hosts go with the server; the shell is the embedded engine's.
if { ! $server && [ "$host" != fb3 ]; } || { $server && $shell; }; then usage; fi

step() { printf '\n== %s\n' "$*"; }

if [ -n "$module" ]; then
  [ -f "$module" ] || { echo "demo: no module $module" >&2; exit 1; }
  [ -z "$udr_module" ] || [ -f "$udr_module" ] || { echo "demo: no UDR module $udr_module" >&2; exit 1; }
else
  step "dependencies"
  bash "$root/scripts/deps.sh" build firebird

  # The build tool rebuilds the modules when they are missing or older than
  # their sources, and does nothing otherwise. Only the modules are built.
  step "build ($build)"
  build_log=$(mktemp)
  if [ ! -f "$build/CMakeCache.txt" ]; then
    if [ -z "${QUARVEL_BUILD_DIR:-}" ]; then
      (cd "$root" && cmake --preset dev) > "$build_log" 2>&1 || { cat "$build_log"; exit 1; }
    else
      cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$build_log" 2>&1 \
        || { cat "$build_log"; exit 1; }
    fi
  fi
  cmake --build "$build" -j "$(nproc)" --target quarvel > "$build_log" 2>&1 \
    || { cat "$build_log"; rm -f "$build_log"; exit 1; }
  # The UDR module exists only where Firebird's development headers do.
  if [ -f "$root/src/udr/CMakeLists.txt" ] \
      && ! cmake --build "$build" -j "$(nproc)" --target quarvel_udr > "$build_log" 2>&1; then
    echo "(the UDR module did not build; the demo goes on without it)"
  fi
  rm -f "$build_log"
  module=$build/quarvel.so
  udr_module=$build/libquarvel_udr.so
fi
echo "module: $module"

# The folder of this run: the one named, made if missing, or a temporary
# one, removed at the end (by scripts/demo/server.sh for the server).
temporary=false
if [ -n "$dir" ]; then
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
else
  temporary=true
  prefix=quarvel-demo
  ! $server || prefix=quarvel-server
  dir=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXX")
fi

if $server; then
  exec bash "$root/scripts/demo/server.sh" "$host" "$dir" "$temporary" "$module" "$udr_module"
fi

if $temporary; then trap 'rm -rf "$dir"' EXIT; fi
step "private Firebird root and database in $dir"
# The embedded engine of the system's Firebird 3.0 on a root of its own,
# through the same layer as the tests (tools/firebird/harness.py).
export FB_TIMEOUT=$isql_seconds
# Runs COMMAND of tools/firebird/harness.py on the engine of this run's
# folder (its root DIR/root); the command's arguments follow.
engine() { python3 "$root/tools/firebird/harness.py" --own-root "$1" "$dir" "${@:2}"; }
database=$dir/quarvel.fdb
engine engine-root "$dir/root" --legacy-dir "$dir/udf" --udr-dir "$dir/udr"
# Copies, not links: the engine refuses a module that is a symbolic link.
install -m 644 "$module" "$dir/udf/quarvel.so"
engine create-database "$database"
echo "database: $database"

step "declaring the five functions (sql/quarvel-udf.sql)"
engine declare "$database" "$root/sql/quarvel-udf.sql"

step "the functions at work (scripts/demo/legacy.sql)"
engine isql --database "$database" -- -e -i "$root/scripts/demo/legacy.sql" < /dev/null

# The UDR module, when this build made it and its scripts exist.
if [ -n "$udr_module" ] && [ -f "$udr_module" ] && [ -f "$root/sql/quarvel-convert.sql" ] && [ -f "$root/scripts/demo/udr.sql" ]; then
  install -m 644 "$udr_module" "$dir/udr/"
  step "converting the legacy declarations to UDR (sql/quarvel-convert.sql)"
  engine isql --database "$database" -- -i "$root/sql/quarvel-convert.sql" < /dev/null
  step "the UDR functions at work (scripts/demo/udr.sql)"
  engine isql --database "$database" -- -e -i "$root/scripts/demo/udr.sql" < /dev/null
fi

if $shell; then
  step "isql-fb on $database (the functions are declared; quit with QUIT;)"
  # Interactive: no time limit; the user ends the session.
  engine isql --database "$database" --interactive
elif $temporary; then
  step "done; $dir is removed (scripts/demo.sh --shell gives an isql-fb prompt)"
else
  step "done; an isql-fb prompt on this database: scripts/demo.sh --shell $dir"
fi
