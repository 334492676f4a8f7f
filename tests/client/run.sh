#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016  # SQL names such as rdb$functions are not shell expansions
# quarvel in a host's private server through the drivers applications use:
# node-firebird (from npm), a client that speaks the wire protocol itself,
# and Perl's DBD::Firebird and PHP's PDO_Firebird (Debian's packages, over
# the system's libfbclient), each as its user sees it.
#
#   run.sh install NODE
#       Installs node-firebird (the version pinned below) into the folder
#       NODE, unless it is there already. Needs npm and the npm registry,
#       once per build tree.
#   run.sh test BUILD NODE CLIENTS ROWS
#       Through the server of the host's work folder BUILD, for each
#       interface the host runs (hosts.conf): BUILD/client/legacy.fdb
#       (sql/quarvel-udf.sql) and udr.fdb (sql/quarvel-udr.sql,
#       tests/udr/narrow.sql, tests/udr/rows-declarations.sql); a user
#       QUARVEL_CLIENT with EXECUTE on their procedures, and on their
#       functions where the host has privileges on functions. Then runs
#       plan.py's checks through NODE's driver (node_firebird.js) as that
#       user on those databases, CLIENTS attachments drawing ROWS fractions
#       each at once; drops the user at the end.
#   run.sh plan BUILD DRIVER CLIENTS ROWS
#       The same through DRIVER: perl (dbd_firebird.pl) or php
#       (pdo_firebird.php).
#
# "test" and "plan" need the host's server (tools/firebird) and hold its
# resource lock: they reseed the server's modules.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"

readonly driver=node-firebird
readonly driver_version=2.17.1
# The longest plan.py may run; it stops itself earlier (its own deadline is
# 30 s shorter) and closes its connections.
readonly plan_seconds=150
# The user the client logs in as, made for each run and dropped after it.
readonly client_user=QUARVEL_CLIENT

die() { echo "run.sh: $*" >&2; exit 1; }

# The installed driver's version, or nothing.
installed_version() {
  node -p 'require(process.argv[1]).version' "$1/node_modules/$driver/package.json" 2>/dev/null || true
}

cmd_install() {
  local dir=$1 log
  if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
    die "node and npm are needed (scripts/deps.sh client installs them)"
  fi
  if [ "$(installed_version "$dir")" = "$driver_version" ]; then
    echo "$driver $driver_version already in $dir"
    return 0
  fi
  mkdir -p "$dir"
  log=$dir/npm-install.log
  # npm's cache and logs stay in the build tree too.
  if ! npm_config_cache=$dir/npm-cache npm_config_update_notifier=false \
      timeout -s KILL 240 npm install --prefix "$dir" --no-audit --no-fund --save-exact \
      --fetch-retries=1 --fetch-timeout=60000 "$driver@$driver_version" > "$log" 2>&1; then
    cat "$log" >&2
    die "could not install $driver@$driver_version from the npm registry into $dir" \
      "(offline? with network, run: bash tests/client/run.sh install $dir)"
  fi
  [ "$(installed_version "$dir")" = "$driver_version" ] \
    || die "npm finished but $dir holds no $driver $driver_version"
  echo "$driver $driver_version installed in $dir"
}

# Creates database NAME.fdb in WORK through the server as SYSDBA, declares
# the functions of INTERFACE on it, runs the further scripts given, and
# grants EXECUTE on every function and procedure it declares to the
# client's user, as a database owner would. A host without privileges on
# functions (hosts.conf's function_grants: 2.5) grants none on functions:
# every user may call every function there, and GRANT EXECUTE ON FUNCTION is
# refused.
make_database() {
  local work=$1 name=$2 interface=$3 dsn functions procedures
  shift 3
  dsn=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$work/$name.fdb
  fb_new_database "$dsn" "$interface" > /dev/null || die "cannot make $work/$name.fdb through the server"
  for script in "$@"; do
    QUARVEL_FB_SERVER_DSN=$dsn fb_isql_server -i "$script" > /dev/null \
      || die "$script failed through the server on $name.fdb"
  done
  functions=$(printf 'set heading off;\nselect trim(rdb$function_name) from rdb$functions where rdb$system_flag = 0;\n' \
    | QUARVEL_FB_SERVER_DSN=$dsn fb_isql_server | fb_values)
  [ -n "$functions" ] || die "$name.fdb declares no functions"
  procedures=$(printf 'set heading off;\nselect trim(rdb$procedure_name) from rdb$procedures where rdb$system_flag = 0;\n' \
    | QUARVEL_FB_SERVER_DSN=$dsn fb_isql_server | fb_values)
  [ "${FBH_function_grants:-yes}" != no ] || functions=
  [ -n "$functions$procedures" ] || return 0
  { [ -z "$functions" ] || printf '%s\n' "$functions" \
      | sed "s/.*/grant execute on function & to user $client_user;/"
    [ -z "$procedures" ] || printf '%s\n' "$procedures" \
      | sed "s/.*/grant execute on procedure & to user $client_user;/"
    printf 'commit;\n'; } \
    | QUARVEL_FB_SERVER_DSN=$dsn fb_isql_server || die "cannot grant EXECUTE on $name.fdb"
}

# Makes the client's user anew with a new password (and so, where the host
# authenticates by SRP, a new salt), kept in WORK/client.password: as many
# hex digits as the host's authentication tells apart (hosts.conf's
# password_length). Dropped and created, since 2.5 has no CREATE OR ALTER
# USER.
set_client_password() {
  local work=$1
  (umask 077 && od -An -N12 -tx1 /dev/urandom | tr -d ' \n' | cut -c "1-$FBH_password_length" \
    > "$work/client.password")
  drop_client_user
  printf 'create user %s password %s;\ncommit;\n' \
    "$client_user" "$(fb_sql_string "$(cat "$work/client.password")")" \
    | fb_isql_server \
    || die "cannot create the user $client_user"
}

drop_client_user() {
  printf 'drop user %s;\ncommit;\n' "$client_user" | fb_isql_server > /dev/null 2>&1 || true
}

# The client's databases and user in the host's work folder BUILD, and the
# environment that plan.py and the drivers' programs read.
prepare_client() {
  local build=$1 work=$1/client
  mkdir -p "$work"
  fb_load_server "$build"
  fb_is_server_pid "$QUARVEL_FB_SERVER_PID" || die "the fixture's server (pid $QUARVEL_FB_SERVER_PID) is not running"

  # The client logs in as an ordinary user on databases of its own, made
  # and declared through the server as a user would on theirs, one per
  # interface the host runs (the clients check those whose database they
  # are given); nothing else opens them.
  export QUARVEL_CLIENT_PORT=$QUARVEL_FB_SERVER_PORT \
    QUARVEL_CLIENT_USER=$client_user \
    QUARVEL_CLIENT_PASSWORD_FILE=$work/client.password \
    QUARVEL_CLIENT_BAD_ARGUMENTS=$FB_SOURCE/tests/udr/bad-arguments.txt \
    QUARVEL_CLIENT_ROWS_BAD_ARGUMENTS=$FB_SOURCE/tests/udr/rows-bad-arguments.txt \
    QUARVEL_CLIENT_DEADLINE_SECONDS=$((plan_seconds - 30)) \
    QUARVEL_CLIENT_NULL_PARAMETERS=${FBH_null_parameters:-cast}
  unset QUARVEL_CLIENT_LEGACY_DB QUARVEL_CLIENT_UDR_DB
  trap drop_client_user EXIT
  if fb_has legacy; then
    make_database "$work" legacy legacy
    export QUARVEL_CLIENT_LEGACY_DB=$work/legacy.fdb
  fi
  if fb_has udr; then
    make_database "$work" udr udr "$FB_SOURCE/tests/udr/narrow.sql" \
      "$FB_SOURCE/tests/udr/rows-declarations.sql"
    export QUARVEL_CLIENT_UDR_DB=$work/udr.fdb
  fi
  [ -n "${QUARVEL_CLIENT_LEGACY_DB:-}${QUARVEL_CLIENT_UDR_DB:-}" ] \
    || die "$FBH_host runs neither the legacy interface nor UDR"
}

cmd_test() {
  local build=$1 node=$2 clients=$3 rows=$4 work=$1/client attempt status
  [ "$(installed_version "$node")" = "$driver_version" ] \
    || die "$driver $driver_version is not in $node: run run.sh install $node"
  prepare_client "$build"
  export QUARVEL_CLIENT_DRIVER=$node/node_modules/$driver

  # node-firebird 2.17.1 looks for the server's SRP public key at the wrong
  # offset when the salt it receives is shorter than 64 hex digits (the
  # server drops a leading zero digit: about one salt in 16), and then every
  # login of that user fails: refused, or the driver throws while it reads
  # the misplaced key as a number ("... to a BigInt"). A new password brings
  # a new salt; any other failure ends the test. Where the host has no SRP
  # (2.5, protocol 12), the driver logs in by the legacy authentication
  # without being told (the password hashed into isc_dpb_password_enc),
  # and the first login counts.
  local out
  for ((attempt = 1; ; attempt++)); do
    set_client_password "$work"
    status=0
    out=$(timeout -s KILL 30 node "$here/node_firebird.js" \
      "${QUARVEL_CLIENT_LEGACY_DB:-$QUARVEL_CLIENT_UDR_DB}" < /dev/null 2>&1) || status=$?
    [ "$status" -eq 0 ] && break
    if { [ "$status" -ne 3 ] && ! grep -q 'to a BigInt' <<< "$out"; } || [ "$attempt" -ge 8 ]; then
      printf '%s\n' "$out" >&2
      die "the client cannot log in as $client_user"
    fi
    echo "login $attempt failed on the driver's salt bug; again with a new password and so a new salt"
  done

  run_plan node "$clients" "$rows" node "$here/node_firebird.js"
}

# plan.py's checks through the driver NAME, whose program is COMMAND...
run_plan() {
  local name=$1 clients=$2 rows=$3
  shift 3
  command -v python3 > /dev/null || die "python3 is missing (scripts/deps.sh firebird installs it)"
  QUARVEL_CLIENT_CLIENTS=$clients QUARVEL_CLIENT_ROWS=$rows \
    timeout -s KILL "$plan_seconds" python3 "$here/plan.py" "$name" -- "$@"
}

# Through Perl's or PHP's driver: each is Debian's package over the
# system's libfbclient, which logs in by whatever the server offers (SRP,
# or on 2.5 the legacy authentication), so the first login counts.
cmd_plan() {
  local build=$1 name=$2 clients=$3 rows=$4 command
  case $name in
    perl) command=(perl "$here/dbd_firebird.pl")
      perl -MDBD::Firebird -e 1 2> /dev/null \
        || die "Perl's DBD::Firebird is missing (scripts/deps.sh client installs libdbd-firebird-perl)" ;;
    php) command=(php "$here/pdo_firebird.php")
      php -r 'exit(in_array("firebird", PDO::getAvailableDrivers()) ? 0 : 1);' 2> /dev/null \
        || die "PHP's PDO_Firebird is missing (scripts/deps.sh client installs php8.2-cli php8.2-interbase)" ;;
    *) die "no driver $name (perl or php)" ;;
  esac
  prepare_client "$build"
  set_client_password "$build/client"
  run_plan "$name" "$clients" "$rows" "${command[@]}"
}

usage="usage: run.sh install NODE | test BUILD NODE CLIENTS ROWS | plan BUILD DRIVER CLIENTS ROWS"
case ${1:-} in
  install) [ $# -eq 2 ] || die "$usage"
    mkdir -p "$2"
    cmd_install "$(cd "$2" && pwd)" ;;
  test) [ $# -eq 5 ] || die "$usage"
    # Node resolves the driver's path, so the folders become absolute.
    cmd_test "$(cd "$2" && pwd)" "$(cd "$3" && pwd)" "$4" "$5" ;;
  plan) [ $# -eq 5 ] || die "$usage"
    cmd_plan "$(cd "$2" && pwd)" "$3" "$4" "$5" ;;
  *) die "$usage" ;;
esac
