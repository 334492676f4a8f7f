# shellcheck shell=bash
# Shell functions for tests that run quarvel inside a real Firebird engine.
# Source this file from bash; it needs the fixtures of
# tests/firebird/CMakeLists.txt to have run. Every test names one host's
# work folder BUILD: the build tree itself for the system's Firebird 3.0
# (fb3), BUILD/hosts/HOST for the others; all files below are in it.
#
#   firebird_host    (not fb3) writes BUILD/firebird/host.env, the host:
#     QUARVEL_FB_HOST            fb3, fb4, fb5 or fb6
#     QUARVEL_FB_KIND            system: the installed engine (isql-fb,
#                                /usr/sbin/firebird -d); chroot: the same
#                                programs inside the Debian root
#                                QUARVEL_FB_ROOTFS, each command in a mount
#                                namespace of its own where /tmp (and
#                                TMPDIR), the source tree QUARVEL_FB_SOURCE
#                                and the work folder appear at their own
#                                names (so every path given to the engine
#                                is absolute and inside one of them) and the
#                                engine root's configuration lies over the
#                                root's /etc/firebird/QUARVEL_FB_SERIES (an
#                                engine that reads it from there whatever
#                                FIREBIRD says); tree: a relocatable tree,
#                                unpacked once per engine root (bin/isql,
#                                bin/firebird, its own firebird.conf)
#     QUARVEL_FB_WORK            the work folder BUILD
#     QUARVEL_FB_SOURCE          the source tree
#     QUARVEL_FB_ROOTFS, QUARVEL_FB_SERIES, QUARVEL_FB_ARCHIVE
#                                the Debian root and its Firebird series
#                                (chroot), the tree's .tar.xz (tree)
#     QUARVEL_FB_LEGACY          yes, or no where the host cannot run
#                                legacy external functions at all
#   Without host.env the host is the system's Firebird 3.0.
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

# Loads the host of the work folder BUILD_DIR (nothing for fb3).
fb_load_host() {
  if [ -f "$1/firebird/host.env" ]; then
    # shellcheck source=/dev/null
    source "$1/firebird/host.env"
  fi
}

# Loads the fixture's settings for the embedded engine from BUILD_DIR (the
# host's work folder). Fails if the firebird_root fixture has not run.
fb_load_embedded() {
  fb_load_host "$1"
  # shellcheck source=/dev/null
  source "$1/firebird/embedded.env"
}

# Loads the fixture's settings for the private server from BUILD_DIR. Fails
# if the firebird_server fixture has not run.
fb_load_server() {
  fb_load_host "$1"
  # shellcheck source=/dev/null
  source "$1/firebird/server.env"
}

# The commands of the host on the engine root ROOT, in FB_WRAP (what runs a
# host program: nothing, or the namespace and chroot), FB_ISQL (its isql),
# FB_SERVER (its server in the foreground) and FB_SERVER_SHOWN (how that
# server process shows in /proc/PID/cmdline).
fb_host_commands() {
  local root=$1
  FB_WRAP=()
  case ${QUARVEL_FB_KIND:-system} in
    system)
      FB_ISQL=(isql-fb)
      FB_SERVER=(/usr/sbin/firebird -d) ;;
    chroot)
      # shellcheck disable=SC2016 # expanded by the inner shell
      FB_WRAP=(unshare -m -- sh -c 'set -e
        rootfs=$1 conf=$2 series=$3
        shift 3
        mount --bind "$conf" "$rootfs/etc/firebird/$series"
        while [ "$1" != -- ]; do
          mkdir -p "$rootfs$1"
          mount --bind "$1" "$rootfs$1"
          shift
        done
        shift
        exec chroot "$rootfs" "$@"' chroot
        "$QUARVEL_FB_ROOTFS" "$root" "$QUARVEL_FB_SERIES" /tmp)
      # mktemp's folder, when it is not /tmp.
      if [ -n "${TMPDIR:-}" ] && [ "$TMPDIR" != /tmp ]; then FB_WRAP+=("$TMPDIR"); fi
      FB_WRAP+=("$QUARVEL_FB_SOURCE" "$QUARVEL_FB_WORK" --)
      # Debian's /usr/bin and /usr/sbin names are a script that sets
      # FIREBIRD to the installation and runs the program of that name.
      FB_ISQL=(/usr/bin/isql-fb)
      FB_SERVER=(/usr/sbin/firebird -d)
      FB_SERVER_SHOWN="/usr/lib/firebird/$QUARVEL_FB_SERIES/bin/firebird -d"
      return ;;
    tree)
      # The tree finds its own libraries; a caller's LD_LIBRARY_PATH could
      # put the system's Firebird 3.0 client before them.
      FB_WRAP=(env -u LD_LIBRARY_PATH)
      FB_ISQL=("$root/bin/isql")
      FB_SERVER=("$root/bin/firebird") ;;
  esac
  FB_SERVER_SHOWN="${FB_SERVER[*]}"
}

# Runs the host's isql on the engine root ROOT with the lock folder LOCK,
# killed after FB_TIMEOUT seconds; the arguments follow.
fb_host_isql() {
  local root=$1 lock=$2
  shift 2
  fb_host_commands "$root"
  FIREBIRD=$root FIREBIRD_LOCK=$lock \
    timeout -s KILL "$FB_TIMEOUT" "${FB_WRAP[@]}" "${FB_ISQL[@]}" "$@"
}

# Runs the host's isql (isql-fb for fb3) in the embedded engine on the fixture's database as SYSDBA,
# connection character set UTF8, stopping at the first error; SQL comes on
# standard input, extra isql-fb options follow. FB_DATABASE names another
# database; set but empty, isql-fb starts unattached (for CREATE DATABASE).
# FB_USER logs in as another user (the embedded engine asks no password).
# Needs fb_load_embedded.
fb_isql_embedded() {
  local target=()
  [ -n "${FB_DATABASE-$QUARVEL_FB_DATABASE}" ] && target=("${FB_DATABASE-$QUARVEL_FB_DATABASE}")
  fb_host_isql "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" \
    -q -b -u "${FB_USER:-SYSDBA}" -ch UTF8 "$@" "${target[@]}"
}

# Runs isql-fb as a client of the private server over loopback, logged in as
# SYSDBA with this run's password; otherwise as fb_isql_embedded.
# QUARVEL_FB_SERVER_DSN names the database; set empty, isql-fb starts
# unattached (for CREATE DATABASE). Needs fb_load_server.
fb_isql_server() {
  local target=()
  [ -n "$QUARVEL_FB_SERVER_DSN" ] && target=("$QUARVEL_FB_SERVER_DSN")
  fb_host_isql "$QUARVEL_FB_SERVER_ROOT" "$QUARVEL_FB_SERVER_LOCK" -q -b -u SYSDBA \
    -f "$QUARVEL_FB_PASSWORD_FILE" -ch UTF8 "$@" "${target[@]}"
}

# Creates the empty database DB through RUNNER, unattached: fb_isql_embedded
# (the default) for a path, or fb_isql_server for a DSN on the private
# server.
fb_create_database() {
  printf 'create database %s;\n' "$(fb_sql_string "$1")" \
    | FB_DATABASE='' QUARVEL_FB_SERVER_DSN='' "${2:-fb_isql_embedded}"
}

# Is PID a live private server process of the host on the engine root ROOT
# (fb_host_commands' FB_SERVER_SHOWN; ROOT defaults to the loaded server's)?
# Guards against a reused PID.
fb_is_server_pid() {
  local want
  fb_host_commands "${2:-${QUARVEL_FB_SERVER_ROOT:-}}"
  want=$FB_SERVER_SHOWN
  [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] \
    && [ "$(tr '\0' ' ' < "/proc/$1/cmdline" 2>/dev/null | cut -c "1-${#want}")" = "$want" ]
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

# Runs a table of refused calls from FILE through the command RUNNER, each
# in its own isql-fb process. A line is "CALL | ERROR": CALL goes into the
# printf format QUERY (e.g. "select %s from rdb$database") and must fail
# with the message line ERROR, without a step: SetRandSeed(0) before it and
# GetRandom(100) after it must still give 0 and 0. Lines starting with #
# and empty lines are skipped. Prints one line per call; returns non-zero if
# any call is not refused exactly so.
fb_run_refusals() {
  local runner=$1 query=$2 file=$3
  local call expected out err failed=0 line
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in '#'*|'') continue ;; esac
    call=$(printf '%s' "${line%%|*}" | fb_words)
    expected=$(printf '%s' "${line#*|}" | fb_words)
    err=$(mktemp)
    # shellcheck disable=SC2059  # the query is the caller's format
    out=$(printf "set heading off;\nset bail off;\nselect SetRandSeed(0) from rdb\$database;\n$query;\nselect cast(GetRandom(100) as integer) from rdb\$database;\n" \
      "$call" | "$runner" 2> "$err" | fb_values | fb_words) || true
    if [ "$out" = "0 0" ] && grep -qxF "$expected" "$err"; then
      printf 'ok   %s\n' "$call"
    else
      printf 'FAIL %s\n  values (want "0 0"): %s\n  want error: %s\n  got: %s\n' \
        "$call" "$out" "$expected" "$(cat "$err")"
      failed=$((failed + 1))
    fi
    rm -f "$err"
  done < "$file"
  [ "$failed" -eq 0 ]
}

# Runs N clients at once, each the command given after OUT (a function of
# the caller's, say) in the background with its standard output in
# OUT/clientI, I = 0 .. N-1, and waits for all of them. Returns non-zero if
# any client failed.
fb_run_clients() {
  local n=$1 out=$2 i pids=() failed=0
  shift 2
  for ((i = 0; i < n; i++)); do
    "$@" > "$out/client$i" &
    pids+=("$!")
  done
  for i in "${pids[@]}"; do
    wait "$i" || failed=1
  done
  return "$failed"
}
