# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # FBH_* come from hosts.conf
# The shell side of a private Firebird: hosts, engine roots, databases,
# servers, isql, and the tables of cases the tests run. Source it from
# bash; README.md in this folder lists the functions and the files they
# keep. Every engine process runs under timeout -s KILL $FB_TIMEOUT
# (seconds, default 60).

FB_TIMEOUT=${FB_TIMEOUT:-60}
FB_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The project's source tree, whose sql/ scripts declare the functions.
FB_SOURCE=$(cd "$FB_LIB_DIR/../.." && pwd)
# Longest life of a private server, the net under a cleanup that never ran.
FB_SERVER_LIFETIME=${FB_SERVER_LIFETIME:-3600}
# How long a starting server may take to accept a login.
FB_START_SECONDS=${FB_START_SECONDS:-30}

fb_die() { echo "firebird: $*" >&2; exit 1; }

# --- hosts --------------------------------------------------------------------

# Reads the section HOST of hosts.conf into FBH_<key> variables (a dot in
# a key becomes an underscore: server.super is FBH_server_super) and
# FBH_host. Returns non-zero for a host the file does not describe.
fb_host_describe() {
  local want=$1 line section='' key value found=false
  local -a old=("${!FBH_@}")
  [ ${#old[@]} -eq 0 ] || unset "${old[@]}"
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      '#'* | '') continue ;;
      '['*']') section=${line#[}; section=${section%]}; continue ;;
    esac
    [ "$section" = "$want" ] || continue
    key=${line%%=*} value=${line#*=}
    key=${key//[[:space:]]/} key=${key//./_}
    value=${value#"${value%%[![:space:]]*}"}
    printf -v "FBH_$key" '%s' "$value"
    found=true
  done < "$FB_LIB_DIR/hosts.conf"
  $found || { echo "firebird: no host '$want' in $FB_LIB_DIR/hosts.conf" >&2; return 1; }
  FBH_host=$want
}

# Does the loaded host run the interface, or offer the server mode, WHAT
# (legacy, udr; super, superclassic, classic)?
fb_has() {
  case " ${FBH_interfaces:-} ${FBH_servers:-} " in *" $1 "*) return 0 ;; esac
  return 1
}

# The loaded host's default server mode: the first of its servers.
fb_default_mode() { printf '%s\n' "${FBH_servers%% *}"; }

# The .tar.xz of the tree host HOST: the file its archive_env variable
# names, else its archive beside the source tree.
fb_host_archive() {
  fb_host_describe "$1" || return 1
  local var=${FBH_archive_env:-}
  if [ -n "$var" ] && [ -n "${!var:-}" ]; then
    printf '%s\n' "${!var}"
  else
    printf '%s\n' "$(cd "$FB_SOURCE/.." && pwd)/$FBH_archive"
  fi
}

# Loads the host of the work folder BUILD: BUILD/firebird/host.env, written
# by fb_host_setup, or the system's Firebird 3.0 (fb3) where there is none.
fb_load_host() {
  QUARVEL_FB_HOST=fb3
  if [ -f "$1/firebird/host.env" ]; then
    # shellcheck source=/dev/null
    source "$1/firebird/host.env"
  fi
  fb_host_describe "$QUARVEL_FB_HOST"
}

# Loads the embedded engine's settings from BUILD (fb_embedded_setup).
fb_load_embedded() {
  fb_load_host "$1"
  # shellcheck source=/dev/null
  source "$1/firebird/embedded.env"
}

# The folder of BUILD's server of mode MODE (default: the host's first).
fb_server_dir() {
  local mode=${2:-$(fb_default_mode)}
  if [ "$mode" = "$(fb_default_mode)" ]; then
    printf '%s\n' "$1/firebird/server"
  else
    printf '%s\n' "$1/firebird/server-$mode"
  fi
}

# Loads the settings of BUILD's server of mode MODE (fb_server_start).
fb_load_server() {
  fb_load_host "$1"
  # shellcheck source=/dev/null
  source "$(fb_server_dir "$1" "${2:-}")/server.env"
}

# The commands of the loaded host on the engine root ROOT: FB_WRAP (what
# runs a host program: nothing, the namespace and chroot, or the
# emulator), FB_ISQL,
# FB_GBAK, FB_GFIX, and for the server mode MODE (default: the host's
# first) FB_SERVER (in the foreground) and FB_SERVER_SHOWN (how its process
# shows in /proc/PID/cmdline).
fb_host_commands() {
  local root=$1 mode=${2:-$(fb_default_mode)} server shown
  server=FBH_server_$mode shown=FBH_server_shown_$mode
  read -r -a FB_ISQL <<< "$FBH_isql"
  read -r -a FB_GBAK <<< "$FBH_gbak"
  read -r -a FB_GFIX <<< "$FBH_gfix"
  read -r -a FB_SERVER <<< "${!server:-}"
  FB_WRAP=()
  case $FBH_kind in
    system) ;;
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
        "$QUARVEL_FB_ROOTFS" "$root" "$FBH_series" /tmp)
      # mktemp's folder, when it is not /tmp; the source tree and the work
      # folder, so every path given to the engine means the same inside.
      if [ -n "${TMPDIR:-}" ] && [ "$TMPDIR" != /tmp ]; then FB_WRAP+=("$TMPDIR"); fi
      FB_WRAP+=("$FB_SOURCE" "$QUARVEL_FB_WORK" --) ;;
    tree)
      # The tree finds its own libraries; a caller's LD_LIBRARY_PATH could
      # put the system's Firebird client before them.
      FB_WRAP=(env -u LD_LIBRARY_PATH)
      FB_ISQL[0]=$root/${FB_ISQL[0]}
      FB_GBAK[0]=$root/${FB_GBAK[0]}
      FB_GFIX[0]=$root/${FB_GFIX[0]}
      [ ${#FB_SERVER[@]} -eq 0 ] || FB_SERVER[0]=$root/${FB_SERVER[0]} ;;
    qemu)
      # The emulator opens every path inside the Debian root first, so the
      # programs find their own loader and libraries there; FB_WRAP runs
      # any other program built for the CPU as well. Paths given to the
      # engine (module folders, databases) must lie outside the Debian
      # root, named as on this machine: qemu 7.2 does not redirect
      # faccessat(), with which aarch64's C library checks a legacy module,
      # so a folder named as it appears inside the Debian root is refused.
      # This machine's LD_LIBRARY_PATH means nothing to the guest's loader.
      FB_WRAP=(env -u LD_LIBRARY_PATH "qemu-$FBH_cpu" -L "$QUARVEL_FB_ROOTFS")
      FB_ISQL[0]=$QUARVEL_FB_ROOTFS${FB_ISQL[0]}
      FB_GBAK[0]=$QUARVEL_FB_ROOTFS${FB_GBAK[0]}
      FB_GFIX[0]=$QUARVEL_FB_ROOTFS${FB_GFIX[0]} ;;
    wine)
      # A Windows tree: its programs run under Wine in the build tree's
      # prefix (cmake/scripts/wine-run.sh, which makes it once and stops
      # its wineserver after the last program); FB_WRAP runs the build's
      # own Windows programs as well. Absolute paths given to the engine
      # are this machine's: Wine's drive Z: is its root, and a path that
      # starts with / is on the current drive, Z: whenever the working
      # folder lies outside the prefix. FIREBIRD and FIREBIRD_LOCK become
      # Z:\... names, because the engine compares the lock folder's name
      # with the names of the files it maps there. Under Wine the Windows
      # isql takes its input for a terminal, -q or not: it prompts (SQL>,
      # CON>) and names each database it attaches ("Database: ..., User:
      # ..."); both are taken out of its output, and the carriage returns
      # out of its lines, which then read as the Linux isql's (its errors
      # follow its output). The inner shell's $4 is the program, after
      # "bash wine-run.sh PREFIX".
      # shellcheck disable=SC2016 # expanded by the inner shell
      FB_WRAP=(env -u LD_LIBRARY_PATH bash -c '
        [ -z "${FIREBIRD:-}" ] || export FIREBIRD="Z:${FIREBIRD//\//\\}"
        [ -z "${FIREBIRD_LOCK:-}" ] || export FIREBIRD_LOCK="Z:${FIREBIRD_LOCK//\//\\}"
        case ${4##*/} in
          isql.exe)
            err=$(mktemp)
            "$@" 2> "$err" | sed -E "s/\r\$//; s/^((SQL|CON)> ?)+//; /^Database: .*, User: [^ ]+\$/d"
            status=${PIPESTATUS[0]}
            tr -d "\r" < "$err" >&2
            rm -f "$err"
            exit "$status" ;;
        esac
        exec "$@"' wine-env bash "$FB_SOURCE/cmake/scripts/wine-run.sh" "$QUARVEL_FB_WINEPREFIX")
      FB_ISQL[0]=$root/${FB_ISQL[0]}
      FB_GBAK[0]=$root/${FB_GBAK[0]}
      FB_GFIX[0]=$root/${FB_GFIX[0]}
      [ ${#FB_SERVER[@]} -eq 0 ] || FB_SERVER[0]=$root/${FB_SERVER[0]} ;;
    *) fb_die "unknown host kind $FBH_kind" ;;
  esac
  FB_SERVER_SHOWN=${!shown:-${FB_SERVER[*]}}
}

# Runs the host's PROGRAM (isql, gbak or gfix) on the engine root ROOT with
# the lock folder LOCK, killed after FB_TIMEOUT seconds; its arguments
# follow.
fb_host_run() {
  local root=$1 lock=$2 program=$3
  shift 3
  fb_host_commands "$root"
  local -n program_command=FB_${program^^}
  FIREBIRD=$root FIREBIRD_LOCK=$lock \
    timeout -s KILL "$FB_TIMEOUT" "${FB_WRAP[@]}" "${program_command[@]}" "$@"
}

# Runs the host's isql on ROOT with LOCK; the arguments follow.
fb_host_isql() { fb_host_run "$1" "$2" isql "${@:3}"; }

# --- isql -----------------------------------------------------------------------

# Runs isql in the embedded engine on the database QUARVEL_FB_DATABASE as
# SYSDBA, connection character set UTF8, stopping at the first error; SQL
# comes on standard input, extra isql options follow. FB_DATABASE names
# another database; set but empty, isql starts unattached (for CREATE
# DATABASE). FB_USER logs in as another user, with FB_PASSWORD where the
# host's embedded engine checks passwords (elsewhere it asks none).
# Needs fb_load_embedded.
fb_isql_embedded() {
  local target=() login=(-u "${FB_USER:-SYSDBA}")
  [ -n "${FB_DATABASE-$QUARVEL_FB_DATABASE}" ] && target=("${FB_DATABASE-$QUARVEL_FB_DATABASE}")
  [ -z "${FBH_embedded_password:-}" ] || login+=(-p "${FB_PASSWORD:-$FBH_embedded_password}")
  fb_host_isql "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" \
    -q -b "${login[@]}" -ch UTF8 "$@" "${target[@]}"
}

# Makes NAME a user of the embedded engine with PASSWORD where the host's
# embedded engine checks logins (embedded_password in hosts.conf), in the
# root's security database; elsewhere any name logs in and nothing is
# done. Needs fb_load_embedded.
fb_embedded_user() {
  [ -n "${FBH_embedded_password:-}" ] || return 0
  printf 'drop user %s;\ncommit;\n' "$1" | fb_isql_embedded > /dev/null 2>&1 || true
  printf 'create user %s password %s;\ncommit;\n' "$1" "$(fb_sql_string "$2")" | fb_isql_embedded
}

# Runs isql as a client of a server over loopback on the database
# QUARVEL_FB_SERVER_DSN, as SYSDBA with the password in
# QUARVEL_FB_PASSWORD_FILE; otherwise as fb_isql_embedded. The client's
# configuration is the server's root, or the embedded one where no server
# is loaded. Set empty, QUARVEL_FB_SERVER_DSN starts isql unattached.
fb_isql_server() {
  local target=() root=${QUARVEL_FB_SERVER_ROOT:-$QUARVEL_FB_ROOT}
  local lock=${QUARVEL_FB_SERVER_LOCK:-$QUARVEL_FB_LOCK}
  [ -n "$QUARVEL_FB_SERVER_DSN" ] && target=("$QUARVEL_FB_SERVER_DSN")
  fb_host_isql "$root" "$lock" -q -b -u SYSDBA \
    -f "$QUARVEL_FB_PASSWORD_FILE" -ch UTF8 "$@" "${target[@]}"
}

# Is TARGET a server's database (HOST/PORT:PATH or inet://...), rather
# than a path for the embedded engine?
fb_is_dsn() { [[ $1 == inet://* || $1 =~ ^[^/]+/[0-9]+: ]]; }

# Runs isql on TARGET: a DSN through fb_isql_server, a path through
# fb_isql_embedded. SQL on standard input, extra isql options follow.
fb_sql() {
  local db=$1
  shift
  if fb_is_dsn "$db"; then
    QUARVEL_FB_SERVER_DSN=$db fb_isql_server "$@"
  else
    FB_DATABASE=$db fb_isql_embedded "$@"
  fi
}

# --- databases ------------------------------------------------------------------

# Creates the empty database TARGET (a path, or a DSN on a private server
# of this machine), in place of any earlier file of that name.
fb_create_database() {
  local db=$1 path=${1#*:}
  fb_is_dsn "$db" || path=$db
  rm -f "$path"
  # A Windows engine gives the file its name in capitals (docs/windows.md).
  if [ "${FBH_kind:-}" = wine ] && [ -d "${path%/*}" ]; then
    find "${path%/*}" -maxdepth 1 -iname "${path##*/}" -delete
  fi
  printf 'create database %s;\n' "$(fb_sql_string "$path")" \
    | if fb_is_dsn "$db"; then
        QUARVEL_FB_SERVER_DSN='' fb_isql_server
      else
        FB_DATABASE='' fb_isql_embedded
      fi
}

# Runs the declaration script SCRIPT on TARGET and checks its quick check,
# a GetRandom(100) at the end: the module loads and a draw comes back. In
# the embedded engine, a fresh process, that first draw is 0 (from a fresh
# module, or the seed 0 that the UDR script sets first); a server's module
# may have drawn before. Prints the script's output; fails with it on
# standard error otherwise.
fb_declare() {
  local db=$1 script=$2 out draw want='^0(\.0+)?$'
  out=$(fb_sql "$db" -i "$script" 2>&1) || { echo "$script failed on $db: $out" >&2; return 1; }
  draw=$(printf '%s\n' "$out" | fb_values | tail -n 1)
  ! fb_is_dsn "$db" || want='^[0-9]{1,2}(\.0+)?$'
  [[ $draw =~ $want ]] \
    || { echo "$script on $db: the quick check gave no draw (want $want): $out" >&2; return 1; }
  printf '%s\n' "$out"
}

# The declaration script of INTERFACE (legacy or udr) in the source tree.
fb_declarations() {
  case $1 in
    legacy) printf '%s\n' "$FB_SOURCE/sql/quarvel-udf.sql" ;;
    udr) printf '%s\n' "$FB_SOURCE/sql/quarvel-udr.sql" ;;
    *) fb_die "unknown interface $1" ;;
  esac
}

# Creates TARGET anew and declares the functions of each INTERFACE given
# (legacy, udr) with the source tree's scripts, checking each first draw.
fb_new_database() {
  local db=$1 interface
  shift
  fb_create_database "$db" || { echo "cannot create $db" >&2; return 1; }
  for interface in "$@"; do
    fb_declare "$db" "$(fb_declarations "$interface")" || return 1
  done
}

# The engine's version, as the engine on TARGET reports it.
fb_engine_version() {
  # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
  printf 'set heading off;\nselect rdb$get_context(%s, %s) from rdb$database;\n' \
    "'SYSTEM'" "'ENGINE_VERSION'" | fb_sql "$1" | fb_values
}

# --- output and cases -------------------------------------------------------------

# Reduces isql output of queries run after "set heading off" to their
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
# fb_isql_embedded), each case in its own isql process. A case is a line
# "[name]", SQL statements on the lines that follow, and a line
# "=> v1 v2 ..." with the values the statements must produce, in order
# (blank-separated; fb_values' view of the output). Lines starting with #
# are comments. Prints one line per case and a total; returns non-zero if
# any case fails.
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
# in its own isql process. A line is "CALL | ERROR": CALL goes into the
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

# Runs the queries of the lines "label<TAB>query<TAB>expected" on standard
# input through RUNNER in one engine process, between SetRandSeed(0) and a
# GetRandom(100) that must still give 0: each query's one value must be its
# expected one, and together they must take no step of the shared
# generator (WHAT names them in that check). For routines that compute from
# a seed of their own.
fb_run_untouched() {
  local runner=$1 what=$2 lines=() sql='' line label query expected got i failed=0
  while IFS= read -r line; do
    lines+=("$line")
    IFS=$'\t' read -r label query expected <<< "$line"
    sql+="$query"$'\n'
  done
  [ ${#lines[@]} -gt 0 ] || { echo "fb_run_untouched: no queries" >&2; return 1; }
  # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
  mapfile -t got < <(printf 'set heading off;\nselect SetRandSeed(0) from rdb$database;\n%sselect cast(GetRandom(100) as integer) from rdb$database;\n' \
    "$sql" | "$runner" 2>&1 | fb_values)
  for i in "${!lines[@]}"; do
    IFS=$'\t' read -r label query expected <<< "${lines[$i]}"
    fb_check "$label" "$expected" "${got[$((i + 1))]:-}" || failed=1
  done
  fb_check "$what took no step of the shared generator" "0 0" \
    "${got[0]:-} ${got[$((${#lines[@]} + 1))]:-}" || failed=1
  return "$failed"
}

# Prints an isql script that fetches ROWS draws of FUNCTION(0) (default
# GetRandom) as states, one per row: each fraction times 2^32, which is the
# state it came from. For checking a run of draws against sequence_check.
fb_state_draws() {
  cat <<SQL
set term ^ ;
execute block returns (v bigint) as
  declare i integer = 0;
begin
  while (i < $1) do
  begin
    v = cast(${2:-GetRandom}(0) * 4294967296 as bigint);
    suspend;
    i = i + 1;
  end
end^
set term ; ^
SQL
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

# The file name suffix of the loaded host's modules: dll on Windows.
fb_module_suffix() { if [ "${FBH_kind:-}" = wine ]; then echo dll; else echo so; fi; }

# --- setting up a work folder -------------------------------------------------------

# Sets the variable NAME to the folder a script works in: DIR, made if
# missing, as an absolute path, when DIR is given and not empty; else a new
# folder PREFIX.XXXXXX below TMPDIR (or /tmp), removed when the
# calling shell exits (this sets its EXIT trap). Call it from the script's
# own shell, not in $(...), where the trap would fire at once.
fb_work_folder() {
  local name=$1 prefix=$2 folder
  if [ -n "${3:-}" ]; then
    mkdir -p "$3"
    folder=$(cd "$3" && pwd)
  else
    folder=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXX")
    # shellcheck disable=SC2064 # the folder is fixed now
    trap "rm -rf '$folder'" EXIT
  fi
  printf -v "$name" '%s' "$folder"
}

# Writes NAME=VALUE pairs as a shell file that only the owner can read.
fb_write_env() {
  local file=$1
  shift
  (umask 077 && : > "$file.tmp")
  while [ $# -gt 1 ]; do
    printf '%s=%q\n' "$1" "$2" >> "$file.tmp"
    shift 2
  done
  mv "$file.tmp" "$file"
}

# The Debian root of a chroot host, made once by mmdebstrap and kept once
# complete (the file .complete marks that).
fb_make_rootfs() {
  local rootfs=$1
  [ -f "$rootfs/.complete" ] && return 0
  command -v mmdebstrap > /dev/null || fb_die "mmdebstrap is missing (Debian package mmdebstrap)"
  [ "$(id -u)" -eq 0 ] || fb_die "the $FBH_host host runs its engine under chroot: run as root"
  rm -rf "$rootfs" "$rootfs.tmp"
  echo "making the Debian $FBH_release root $rootfs (mmdebstrap)"
  mmdebstrap --variant=apt --include="$FBH_packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' "$FBH_release" "$rootfs.tmp" > "$rootfs.log" 2>&1 \
    || fb_die "mmdebstrap failed: $(tail -20 "$rootfs.log")"
  touch "$rootfs.tmp/.complete"
  mv "$rootfs.tmp" "$rootfs"
}

# The Debian root of a qemu host: its packages for its CPU, only unpacked
# (mmdebstrap --variant=extract --mode=chrootless: no maintainer script
# runs, nothing is mounted, no root privileges and no binfmt registration
# are needed; as root, mmdebstrap warns that chrootless mode may change
# this machine, which is about maintainer scripts), from this machine's own
# apt sources (QUARVEL_APT_SOURCES names another file), so that no mirror
# is named here. Made once and kept once complete (the file .complete).
fb_make_foreign_rootfs() {
  local rootfs=$1 sources=${QUARVEL_APT_SOURCES:-} candidate lib='' file
  [ -f "$rootfs/.complete" ] && return 0
  command -v mmdebstrap > /dev/null || fb_die "mmdebstrap is missing (run scripts/deps.sh cross)"
  if [ -n "$sources" ]; then
    [ -s "$sources" ] || fb_die "QUARVEL_APT_SOURCES=$sources is no apt sources file"
  else
    for candidate in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
      [ -s "$candidate" ] && { sources=$candidate; break; }
    done
    [ -n "$sources" ] || fb_die "no apt sources in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list: name a file in QUARVEL_APT_SOURCES"
  fi
  rm -rf "$rootfs" "$rootfs.tmp"
  mkdir -p "$(dirname "$rootfs")"
  echo "making the Debian $FBH_release $FBH_arch root $rootfs (mmdebstrap, packages from $sources)"
  mmdebstrap --variant=extract --mode=chrootless --arch="$FBH_arch" --include="$FBH_packages" \
    "$FBH_release" "$rootfs.tmp" "$sources" > "$rootfs.log" 2>&1 \
    || fb_die "mmdebstrap failed (log $rootfs.log): $(tail -20 "$rootfs.log")"
  for candidate in "$rootfs.tmp"/usr/lib/*/firebird/"$FBH_series"; do
    [ -f "$candidate/firebird.msg" ] && lib=$candidate
  done
  [ -n "$lib" ] || fb_die "the packages left no usr/lib/TRIPLET/firebird/$FBH_series in $rootfs.tmp"
  # The package links its configuration to /etc/firebird/SERIES by absolute
  # names, which this machine's kernel resolves outside the root: the
  # engine would read this machine's firebird.conf. Relative links stay in.
  for file in firebird.conf plugins.conf intl/fbintl.conf; do
    ln -sfnr "$rootfs.tmp/etc/firebird/$FBH_series/${file##*/}" "$lib/$file"
  done
  # What the maintainer scripts would have made: an empty loader cache (the
  # guest's loader must not read this machine's), users without a
  # "firebird" one (the engine would give its lock files to this machine's
  # firebird user) and the log file the engine appends to.
  : > "$rootfs.tmp/etc/ld.so.cache"
  printf 'root:x:0:0:root:/root:/bin/sh\n' > "$rootfs.tmp/etc/passwd"
  printf 'root:x:0:\n' > "$rootfs.tmp/etc/group"
  mkdir -p "$rootfs.tmp/var/log/firebird"
  : > "$rootfs.tmp/var/log/firebird/firebird$FBH_series.log"
  touch "$rootfs.tmp/.complete"
  mv "$rootfs.tmp" "$rootfs"
}

# The Debian root of the chroot or qemu host HOST for the work folder
# BUILD: BUILD/../HOST-rootfs, made if it is missing. Prints its path.
fb_host_rootfs() {
  local build=$1 host=$2 rootfs
  mkdir -p "$build"
  rootfs=$(cd "$build/.." && pwd)/$host-rootfs
  case $FBH_kind in
    chroot) fb_make_rootfs "$rootfs" >&2 ;;
    qemu) fb_make_foreign_rootfs "$rootfs" >&2 ;;
    *) fb_die "$host has no Debian root" ;;
  esac
  printf '%s\n' "$rootfs"
}

# Describes the host HOST in the work folder BUILD (BUILD/firebird/
# host.env) and links BUILD/generated to GENERATED, the build's generated
# files. A chroot or qemu host's Debian root is BUILD/../HOST-rootfs, made
# once; a tree or wine host uses ARCHIVE (default: fb_host_archive), a
# wine host the Wine prefix QUARVEL_FB_WINEPREFIX (default
# BUILD/../wine-prefix), made by its first program. fb3 needs no call.
fb_host_setup() {
  local build=$1 generated=$2 host=$3 archive=${4:-} rootfs='' prefix=''
  mkdir -p "$build/firebird"
  build=$(cd "$build" && pwd)
  rm -f "$build/firebird/host.env"
  ln -sfn "$generated" "$build/generated"
  fb_host_describe "$host" || exit 1
  case $FBH_kind in
    chroot|qemu)
      rootfs=$(fb_host_rootfs "$build" "$host") || exit 1 ;;
    tree|wine)
      [ -n "$archive" ] || archive=$(fb_host_archive "$host")
      [ -f "$archive" ] || fb_die "no Firebird tree at '$archive' (set ${FBH_archive_env:-its path})" ;;
  esac
  if [ "$FBH_kind" = wine ]; then
    prefix=${QUARVEL_FB_WINEPREFIX:-$(cd "$build/.." && pwd)/wine-prefix}
  fi
  fb_write_env "$build/firebird/host.env" \
    QUARVEL_FB_HOST "$host" \
    QUARVEL_FB_WORK "$build" \
    QUARVEL_FB_ROOTFS "$rootfs" \
    QUARVEL_FB_ARCHIVE "$archive" \
    QUARVEL_FB_WINEPREFIX "$prefix"
  echo "host $host ($FBH_kind) described in $build/firebird/host.env"
}

# Makes the engine root DIR of the loaded host with the module folders
# QUARVEL_FB_UDF_DIR and QUARVEL_FB_UDR_DIR; firebird.conf settings
# KEY=VALUE follow.
fb_make_engine_root() {
  local dir=$1 kv model conf
  shift
  local args=(--udf "$QUARVEL_FB_UDF_DIR" --udr "$QUARVEL_FB_UDR_DIR")
  for kv in "$@"; do args+=(--set "$kv"); done
  case $FBH_kind in
    chroot|qemu)
      conf=$QUARVEL_FB_ROOTFS/etc/firebird/$FBH_series
      for model in "$QUARVEL_FB_ROOTFS"/usr/lib/*/firebird/"$FBH_series"; do :; done
      [ -f "$model/firebird.msg" ] || fb_die "no Firebird $FBH_series in $QUARVEL_FB_ROOTFS"
      args+=(--system "$model" --conf "$conf")
      # The root takes the place of the Debian root's /etc folder (it lies
      # over it under chroot; FIREBIRD names it under the emulator): its
      # other files too.
      mkdir -p "$dir"
      cp -n "$conf"/*.conf "$dir/"
      # Debian's firebird.conf includes service-port.conf (port 3050) before
      # the settings root.sh appends, and the first one counts.
      printf '# The port is set in firebird.conf of this private root.\n' > "$dir/service-port.conf" ;;
    tree|wine)
      if [ ! -f "$dir/firebird.conf" ]; then
        rm -rf "$dir" "$dir.unpack"
        mkdir -p "$dir.unpack"
        tar -xJf "$QUARVEL_FB_ARCHIVE" -C "$dir.unpack" || fb_die "cannot unpack $QUARVEL_FB_ARCHIVE"
        mv "$dir.unpack/firebird" "$dir"
        rmdir "$dir.unpack"
      fi
      args+=(--tree)
      [ "$FBH_kind" = tree ] || args+=(--windows) ;;
  esac
  bash "$FB_LIB_DIR/root.sh" "$dir" "${args[@]}"
}

# The embedded engine of BUILD's host: a private root BUILD/firebird/
# embedded, quarvel.so (MODULE) and the UDR module (UDR_MODULE, when
# given) copied into its module folders, and a database with the legacy
# functions declared where the host runs them; writes embedded.env.
fb_embedded_setup() {
  local build=$1 module=$2 udr=${3:-} fb=$1/firebird settings
  rm -rf "$fb/embedded" "$fb/udf" "$fb/udr" "$fb/embedded.env"
  mkdir -p "$fb"
  fb_load_host "$build"
  QUARVEL_FB_UDF_DIR=$fb/udf QUARVEL_FB_UDR_DIR=$fb/udr
  read -r -a settings <<< "${FBH_embedded_conf:-}"
  fb_make_engine_root "$fb/embedded" "${settings[@]}"
  # Copies, not links: the engine refuses a module that is a symbolic link.
  install -m 644 "$module" "$fb/udf/quarvel.$(fb_module_suffix)"
  [ -z "$udr" ] || install -m 644 "$udr" "$fb/udr/"
  fb_write_env "$fb/embedded.env" \
    QUARVEL_FB_ROOT "$fb/embedded" \
    QUARVEL_FB_LOCK "$fb/embedded/lock" \
    QUARVEL_FB_UDF_DIR "$fb/udf" \
    QUARVEL_FB_UDR_DIR "$fb/udr" \
    QUARVEL_FB_DATABASE "$fb/embedded/quarvel.fdb"
  fb_load_embedded "$build"
  local declared=()
  if fb_has legacy; then declared=(legacy); fi
  fb_new_database "$QUARVEL_FB_DATABASE" "${declared[@]}" || fb_die "the embedded database failed"
  echo "embedded engine ready: $QUARVEL_FB_DATABASE"
  echo "engine version ($FBH_host): $(fb_engine_version "$QUARVEL_FB_DATABASE" | tee "$fb/engine-version.txt")"
}

# --- servers ----------------------------------------------------------------------

# Prints a TCP port on 127.0.0.1 that nothing listens on at this moment.
fb_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Is PID a live private server process of the loaded host, started on the
# engine root ROOT in mode MODE (default: the loaded server's)? Guards
# against a reused PID.
fb_is_server_pid() {
  local want
  fb_host_commands "${2:-${QUARVEL_FB_SERVER_ROOT:-}}" "${3:-${QUARVEL_FB_SERVER_MODE:-}}"
  want=$FB_SERVER_SHOWN
  [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] \
    && [ "$(tr '\0' ' ' 2>/dev/null < "/proc/$1/cmdline" | cut -c "1-${#want}")" = "$want" ]
}

# Stops BUILD's server of mode MODE, if it still runs: SIGTERM to its
# process group (the server and the processes it started), SIGKILL after
# 15 seconds.
fb_server_stop() {
  local build=$1 mode=${2:-} pid i group
  fb_load_host "$build"
  [ -f "$(fb_server_dir "$build" "$mode")/server.env" ] || return 0
  fb_load_server "$build" "$mode"
  fb_stop_keeper "$(fb_server_dir "$build" "$mode")"
  pid=$QUARVEL_FB_SERVER_PID
  fb_is_server_pid "$pid" || return 0
  # The server runs in a process group of its own (fb_server_start), with
  # the processes it starts for attachments (Classic); a group that is the
  # caller's own is never signalled.
  group=$(ps -o pgid= -p "$pid" | tr -d ' ')
  [ -n "$group" ] && [ "$group" != "$(ps -o pgid= -p $$ | tr -d ' ')" ] || group=''
  fb_signal_server TERM "$pid" "$group" || return 0
  for ((i = 0; i < 150; i++)); do
    fb_is_server_pid "$pid" || return 0
    sleep 0.1
  done
  echo "firebird: server $pid ignored SIGTERM for 15 s; killing it" >&2
  fb_signal_server KILL "$pid" "$group" || true
}

# Ends the attachment of fb_start_keeper in the server folder DIR, if it
# is still the keeper (its command line names DIR/keeper.pid).
fb_stop_keeper() {
  local pid
  pid=$(cat "$1/keeper.pid" 2>/dev/null) || return 0
  rm -f "$1/keeper.pid"
  if [ -n "$pid" ] && tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -qF "$1/keeper.pid"; then
    kill -TERM -- "-$pid" 2>/dev/null || true
  fi
}

# Sends SIGNAL to the server PID, or to its process GROUP when there is one.
fb_signal_server() {
  if [ -n "$3" ]; then kill "-$1" -- "-$3" 2>/dev/null; else kill "-$1" "$2" 2>/dev/null; fi
}

# Starts the server of DIR (its root DIR/root) in MODE on PORT, writes
# DIR/server.env and waits until SYSDBA can log in. Returns non-zero (the
# server stopped) if it exits or accepts no login in time, as when another
# program took the port.
fb_start_server_once() {
  local build=$1 dir=$2 mode=$3 port=$4
  local log=$dir/server.log pid_file=$dir/server.pid pid='' i
  rm -f "$pid_file"
  # The server runs in a session of its own, its output in a file, so that
  # the caller ends while it goes on. The inner shell records the PID that
  # exec hands to the server.
  fb_host_commands "$dir/root" "$mode"
  # shellcheck disable=SC2016 # $$ is the inner shell's
  FIREBIRD=$dir/root FIREBIRD_LOCK=$dir/root/lock setsid \
    timeout -s KILL "$FB_SERVER_LIFETIME" \
    bash -c 'echo $$ > "$1"; shift; exec "$@"' server "$pid_file" "${FB_WRAP[@]}" "${FB_SERVER[@]}" \
    < /dev/null > "$log" 2>&1 &
  for ((i = 0; i < 50; i++)); do
    pid=$(cat "$pid_file" 2>/dev/null || true)
    [ -z "$pid" ] || break
    sleep 0.1
  done
  [ -n "$pid" ] || return 1

  fb_write_env "$dir/server.env" \
    QUARVEL_FB_SERVER_MODE "$mode" \
    QUARVEL_FB_SERVER_ROOT "$dir/root" \
    QUARVEL_FB_SERVER_LOCK "$dir/root/lock" \
    QUARVEL_FB_SERVER_PORT "$port" \
    QUARVEL_FB_SERVER_DATABASE "$dir/quarvel.fdb" \
    QUARVEL_FB_SERVER_DSN "127.0.0.1/$port:$dir/quarvel.fdb" \
    QUARVEL_FB_PASSWORD_FILE "$dir/sysdba.password" \
    QUARVEL_FB_SERVER_PID "$pid" \
    QUARVEL_FB_SERVER_LOG "$log"
  fb_load_server "$build" "$mode"
  for ((i = 0; i < FB_START_SECONDS * 5; i++)); do
    # Alive is enough here: the inner shell may not have reached exec yet.
    kill -0 "$pid" 2>/dev/null || return 1
    # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
    if printf 'select 1 from rdb$database;\n' | FB_TIMEOUT=10 fb_isql_server > /dev/null 2>&1; then
      echo "server ready: pid $pid, $QUARVEL_FB_SERVER_DSN"
      echo "server version: $(fb_engine_version "$QUARVEL_FB_SERVER_DSN")"
      return 0
    fi
    sleep 0.2
  done
  fb_server_stop "$build" "$mode"
  return 1
}

# Holds an attachment to the loaded server's database open in the
# background for the server's life, where the host cannot make a database
# linger: otherwise the module, and its generator, is unloaded whenever the
# last attachment that used it closes. The attachment uses the module once,
# with SetRandSeed(0), the state of a fresh load. Its PID, which leads a
# process group of its own, goes to DIR/keeper.pid; fb_server_stop ends it.
fb_start_keeper() {
  local dir=$1 i
  rm -f "$dir/keeper.pid"
  fb_host_commands "$QUARVEL_FB_SERVER_ROOT"
  # shellcheck disable=SC2016 # $$ and $1 are the inner shell's
  FIREBIRD=$QUARVEL_FB_SERVER_ROOT FIREBIRD_LOCK=$QUARVEL_FB_SERVER_LOCK setsid \
    bash -c 'echo $$ > "$1"; { printf "%s\n" "$3"; sleep "$2"; } | "${@:4}"' keeper "$dir/keeper.pid" \
    "$FB_SERVER_LIFETIME" 'select SetRandSeed(0) from rdb$database;' \
    "${FB_WRAP[@]}" "${FB_ISQL[@]}" -q -u SYSDBA -f "$QUARVEL_FB_PASSWORD_FILE" "$QUARVEL_FB_SERVER_DSN" \
    < /dev/null > "$dir/keeper.log" 2>&1 &
  for ((i = 0; i < 50; i++)); do
    [ ! -s "$dir/keeper.pid" ] || return 0
    sleep 0.1
  done
  fb_die "the attachment that keeps $QUARVEL_FB_SERVER_DATABASE open did not start"
}

# Makes (or remakes, with another PORT) the root DIR/root of a server in
# MODE, with the module folders of the embedded engine.
fb_make_server_root() {
  local dir=$1 mode=$2 port=$3 conf=FBH_server_conf_$2 settings
  read -r -a settings <<< "${!conf:-}"
  [[ $FBH_security == root:* ]] || settings+=("SecurityDatabase=$dir/$FBH_security")
  fb_make_engine_root "$dir/root" "${settings[@]}" RemoteServicePort="$port"
}

# Gives SYSDBA of the server root DIR/root a password made for this run,
# kept in DIR/sysdba.password (mode 600), in the root's security database:
# a database of the server's own where the host takes its name from
# firebird.conf, else the root's own file, through the server's database.
#
# Where SYSDBA logs in by SRP (a security database of the server's own),
# the password is made again until its SRP salt, 32 random bytes, reads as
# 64 hex digits, the first not 0. The engine keeps and sends the salt as a
# number, without leading zeros, and node-firebird (2.17.1) then reads the
# rest of the server's reply at the wrong offset: every login of that user
# fails with "Your user name and password are not defined", while isql
# logs in. A random salt begins with a 0 digit one time in 16, and then a
# run of scripts/demo.sh --server refused every node-firebird login from
# the first attach on.
fb_set_server_password() {
  local dir=$1 password attempt salt table
  for ((attempt = 1; attempt <= 20; attempt++)); do
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n' | cut -c "1-$FBH_password_length")
    (umask 077 && printf '%s' "$password" > "$dir/sysdba.password")
    if [[ $FBH_security == root:* ]]; then
      printf 'alter user SYSDBA password %s;\ncommit;\n' "$(fb_sql_string "$password")" \
        | FB_DATABASE=$dir/quarvel.fdb fb_isql_embedded
      return
    fi
    rm -f "$dir/$FBH_security"
    printf 'create database %s;\ncreate user SYSDBA password %s;\ncommit;\n' \
      "$(fb_sql_string "$dir/$FBH_security")" "$(fb_sql_string "$password")" \
      | FB_DATABASE='' fb_isql_embedded || return 1
    # The SRP table, in a schema of its own from 6.0 on.
    # shellcheck disable=SC2016 # plg$ names are SQL, not shell
    for table in 'plg$srp' 'plg$srp.plg$srp'; do
      salt=$(printf 'set heading off;\nselect plg$salt from %s where plg$user_name = %s;\n' \
        "$table" "'SYSDBA'" | FB_DATABASE=$dir/$FBH_security fb_isql_embedded 2> /dev/null | fb_values) \
        && break
    done
    [[ $salt =~ ^[0-9A-Fa-f]+$ ]] || { echo "firebird: SYSDBA's SRP salt reads as '$salt'" >&2; return 1; }
    [[ ! $salt =~ ^[1-9A-Fa-f][0-9A-Fa-f]{63}$ ]] || return 0
  done
  echo "firebird: every SRP salt of 20 passwords was short of 64 hex digits" >&2
  return 1
}

# Starts a private server of BUILD's host in MODE (default: the host's
# first) on 127.0.0.1 at a free port, in BUILD/firebird/server (or
# server-MODE): its own root and security database, a SYSDBA password made
# for this run, the module folders of the embedded engine (fb_embedded_setup
# first) and a database with the legacy functions declared where the host
# runs them. Writes server.env there (fb_load_server reads it): the DSN
# QUARVEL_FB_SERVER_DSN, the password file QUARVEL_FB_PASSWORD_FILE and the
# PID QUARVEL_FB_SERVER_PID. fb_server_stop stops it.
fb_server_start() {
  local build=$1 mode=${2:-} dir attempt port declared=()
  [ -f "$build/firebird/embedded.env" ] || fb_die "the embedded engine of $build is not set up"
  fb_load_embedded "$build"
  mode=${mode:-$(fb_default_mode)}
  fb_has "$mode" || fb_die "$FBH_host has no $mode server"
  fb_server_stop "$build" "$mode"
  fb_load_embedded "$build"
  dir=$(fb_server_dir "$build" "$mode")
  rm -rf "$dir"
  mkdir -p "$dir"
  port=$(fb_free_port)
  fb_make_server_root "$dir" "$mode" "$port"

  # The security database and the server's database are made before the
  # server starts, by the embedded engine on the server's root.
  # A security database of the server's own comes first; a root's own file
  # is changed through the server's database.
  QUARVEL_FB_ROOT=$dir/root QUARVEL_FB_LOCK=$dir/root/lock
  if [[ $FBH_security != root:* ]]; then
    fb_set_server_password "$dir" || fb_die "cannot create the security database"
  fi
  if fb_has legacy; then declared=(legacy); fi
  fb_new_database "$dir/quarvel.fdb" "${declared[@]}" || fb_die "the server's database failed"
  if [[ $FBH_security == root:* ]]; then
    fb_set_server_password "$dir" || fb_die "cannot set the server's SYSDBA password"
  fi
  # The engine unloads a module once no attachment in the server process
  # uses it, which resets the generator; lingering keeps the database open,
  # so one attachment after another sees one module, as on a busy server.
  # A host without linger gets an attachment that stays (fb_start_keeper).
  if [ "${FBH_linger:-yes}" = yes ]; then
    printf 'alter database set linger to %d;\ncommit;\n' "$FB_SERVER_LIFETIME" \
      | FB_DATABASE=$dir/quarvel.fdb fb_isql_embedded || fb_die "cannot set linger"
  fi

  # A free port may be taken before the server binds it: try another.
  for attempt in 1 2 3; do
    if [ "$attempt" -gt 1 ]; then
      port=$(fb_free_port)
      fb_make_server_root "$dir" "$mode" "$port"
    fi
    if fb_start_server_once "$build" "$dir" "$mode" "$port"; then
      [ "${FBH_linger:-yes}" = yes ] || [ "$mode" = classic ] || fb_start_keeper "$dir"
      return 0
    fi
    echo "server start $attempt failed; log: $(cat "$dir/server.log")" >&2
  done
  rm -f "$dir/server.env"
  fb_die "the server did not start"
}
