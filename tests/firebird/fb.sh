# shellcheck shell=bash
# Shell functions for tests that run quarvel inside a real Firebird 3 engine.
# Source this file from bash; it needs the fixtures of
# tests/firebird/CMakeLists.txt to have run:
#
#   firebird_root    writes BUILD/firebird/embedded.env:
#     QUARVEL_FB_ROOT            private root of the embedded engine
#                                (ServerMode = SuperClassic, so several
#                                processes may open its database at once)
#     QUARVEL_FB_LOCK            its lock folder
#     QUARVEL_FB_UDF_DIR         the folder that UdfAccess allows; holds a copy
#                                of quarvel.so
#     QUARVEL_FB_UDR_DIR         the UDR plugin's folder; holds a copy of
#                                libquarvel_udr.so when that module was built
#     QUARVEL_FB_DATABASE        the embedded database, with the five legacy
#                                functions declared by sql/quarvel-udf.sql
#   firebird_server  writes BUILD/firebird/server.env:
#     QUARVEL_FB_SERVER_ROOT     private root of the server (ServerMode = Super)
#     QUARVEL_FB_SERVER_LOCK     its lock folder
#     QUARVEL_FB_SERVER_PORT     the TCP port on 127.0.0.1
#     QUARVEL_FB_SERVER_DATABASE the server's database (path on this machine),
#                                with the five legacy functions declared;
#                                it lingers (stays open with no attachment),
#                                so the module stays loaded between clients
#     QUARVEL_FB_SERVER_DSN      127.0.0.1/PORT:PATH, for clients
#     QUARVEL_FB_PASSWORD_FILE   SYSDBA's password for this run (mode 600),
#                                for isql-fb -f or a client of your own
#     QUARVEL_FB_SERVER_PID      the server's process id
#     QUARVEL_FB_SERVER_LOG      the server's standard output and error
#
# Programs that use a root need FIREBIRD and FIREBIRD_LOCK set to it; the
# functions below set them per command, so a test may talk to both engines.
# The server keeps one instance of each module for its whole life: a test
# that draws from the server (legacy or UDR functions) takes the CTest
# RESOURCE_LOCK quarvel_server_module, so that no other test's draws fall
# between its own.
#
# Every engine process runs under timeout -s KILL $FB_TIMEOUT (seconds,
# default 60).

FB_TIMEOUT=${FB_TIMEOUT:-60}

# Loads the fixture's settings for the embedded engine from BUILD_DIR (the
# CMake build tree). Fails if the firebird_root fixture has not run.
fb_load_embedded() {
  # shellcheck source=/dev/null
  source "$1/firebird/embedded.env"
}

# Loads the fixture's settings for the private server from BUILD_DIR. Fails
# if the firebird_server fixture has not run.
fb_load_server() {
  # shellcheck source=/dev/null
  source "$1/firebird/server.env"
}

# Runs isql-fb in the embedded engine on the fixture's database as SYSDBA,
# connection character set UTF8, stopping at the first error; SQL comes on
# standard input, extra isql-fb options follow. FB_DATABASE names another
# database; set but empty, isql-fb starts unattached (for CREATE DATABASE).
# FB_USER logs in as another user (the embedded engine asks no password).
# Needs fb_load_embedded.
fb_isql_embedded() {
  local target=()
  [ -n "${FB_DATABASE-$QUARVEL_FB_DATABASE}" ] && target=("${FB_DATABASE-$QUARVEL_FB_DATABASE}")
  FIREBIRD=$QUARVEL_FB_ROOT FIREBIRD_LOCK=$QUARVEL_FB_LOCK \
    timeout -s KILL "$FB_TIMEOUT" isql-fb -q -b -u "${FB_USER:-SYSDBA}" -ch UTF8 "$@" "${target[@]}"
}

# Runs isql-fb as a client of the private server over loopback, logged in as
# SYSDBA with this run's password; otherwise as fb_isql_embedded.
# QUARVEL_FB_SERVER_DSN names the database; set empty, isql-fb starts
# unattached (for CREATE DATABASE). Needs fb_load_server.
fb_isql_server() {
  local target=()
  [ -n "$QUARVEL_FB_SERVER_DSN" ] && target=("$QUARVEL_FB_SERVER_DSN")
  FIREBIRD=$QUARVEL_FB_SERVER_ROOT FIREBIRD_LOCK=$QUARVEL_FB_SERVER_LOCK \
    timeout -s KILL "$FB_TIMEOUT" isql-fb -q -b -u SYSDBA \
    -f "$QUARVEL_FB_PASSWORD_FILE" -ch UTF8 "$@" "${target[@]}"
}

# Creates the empty database DB through RUNNER, unattached: fb_isql_embedded
# (the default) for a path, or fb_isql_server for a DSN on the private
# server.
fb_create_database() {
  printf 'create database %s;\n' "$(fb_sql_string "$1")" \
    | FB_DATABASE='' QUARVEL_FB_SERVER_DSN='' "${2:-fb_isql_embedded}"
}

# Is PID a live private server process (/usr/sbin/firebird -d)? Guards
# against a reused PID.
fb_is_server_pid() {
  [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] \
    && tr '\0' ' ' < "/proc/$1/cmdline" 2>/dev/null | grep -q '^/usr/sbin/firebird -d'
}

# Reduces isql-fb output of queries run after "set heading off" to their
# values: one value per line, surrounding blanks removed, empty lines
# dropped. A test that must see an empty string selects it between marks,
# e.g. '[' || RandomStrE(0, 0) || ']'.
fb_values() {
  sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' | sed '/^$/d'
}

# Quotes TEXT as an SQL string literal: single quotes around it, every
# single quote inside doubled. Use it for paths that go into SQL.
fb_sql_string() {
  local quote="'"
  printf "'%s'" "${1//$quote/$quote$quote}"
}

# Squeezes blanks and line ends on standard input into single spaces, with
# none at either end: the form in which fb_run_cases compares values.
fb_words() {
  tr -s ' \n' '  ' | sed -e 's/^ //' -e 's/ $//'
}

# Compares ACTUAL with EXPECTED for the check called NAME; prints "ok NAME"
# or the difference, and returns non-zero on a mismatch.
fb_check() {
  local name=$1 expected=$2 actual=$3
  if [ "$expected" = "$actual" ]; then
    printf 'ok   %s\n' "$name"
    return 0
  fi
  printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$name" "$expected" "$actual"
  return 1
}

# Runs a table of cases from FILE through the command RUNNER (for example
# fb_isql_embedded), each case in its own isql-fb process. A case is a line
# "[name]", SQL statements on the lines that follow, and a line
# "=> v1 v2 ..." with the values the statements must produce, in order
# (blank-separated; fb_values' view of the output). Lines starting with #
# are comments. Prints one line per case and a total; returns
# non-zero if any case fails.
fb_run_cases() {
  local runner=$1 file=$2
  local name='' sql='' line expected actual passed=0 failed=0
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      '['*']')
        name=${line#[}
        name=${name%]}
        sql='' ;;
      '=> '*|'=>')
        expected=$(printf '%s' "${line#=>}" | fb_words)
        actual=$(printf 'set heading off;\n%s' "$sql" | "$runner" 2>&1 | fb_values | fb_words)
        if fb_check "$name" "$expected" "$actual"; then
          passed=$((passed + 1))
        else
          failed=$((failed + 1))
        fi
        name='' ;;
      '#'*) ;;
      *)
        if [ -n "$name" ]; then
          sql+="$line"$'\n'
        fi ;;
    esac
  done < "$file"
  printf '%d passed, %d failed\n' "$passed" "$failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
