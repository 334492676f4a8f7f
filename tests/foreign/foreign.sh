#!/usr/bin/env bash
# shellcheck disable=SC2016  # SQL names such as rdb$database are not shell expansions
# quarvel inside Debian's Firebird 3.0 for another CPU, the engine embedded
# in that CPU's isql-fb and run under qemu-user from the Debian root of
# scripts/firebird-foreign-root.sh. WORK is the host's work folder
# (BUILD/hosts/fb3-<cpu>); its firebird/ folder holds host.env and
# embedded.env in tests/firebird/fb.sh's form, so fb.sh's functions run
# the cases here as they do on every other host.
#
#   foreign.sh setup WORK SOURCE ROOTFS EMULATOR MODULE UDR_MODULE
#       A private engine root (ServerMode = SuperClassic) for the Debian
#       root ROOTFS, run by EMULATOR (qemu-aarch64, ...); copies of both
#       modules in its module folders; two databases: quarvel.fdb with the
#       legacy functions (and GetRandom and SetRandSeed of the UDR module
#       as UdrGetRandom and UdrSetRandSeed), udr.fdb with the UDR functions
#       and the narrow declarations of tests/udr.
#   foreign.sh cases WORK GENERATED legacy|udr
#       The known answers (GENERATED/known-answers.cases through the legacy
#       functions, GENERATED/known-answers-udr.cases through UDR).
#   foreign.sh errors WORK SOURCE
#       Every call of tests/udr/bad-arguments.txt is refused with its
#       message and takes no step.
#   foreign.sh concurrent WORK CLIENTS ROWS CHECK
#       CLIENTS engine processes on quarvel.fdb at once (each waits until
#       all are attached), every other one drawing through the UDR module:
#       each seeds its own module with 0 and fetches ROWS fractions, which
#       must be the first ROWS states of the sequence in order (CHECK, the
#       target's sequence_check, run under EMULATOR). An embedded engine
#       loads a module of its own in each process, so unlike a server's
#       clients they do not share one generator.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# shellcheck source=tests/firebird/fb.sh
source "$source_dir/tests/firebird/fb.sh"

die() { echo "foreign.sh: $*" >&2; exit 1; }

# fb.sh's host commands for a foreign host: the root's own programs under
# the emulator, with the root as the emulator's prefix for every path the
# programs open. This machine's LD_LIBRARY_PATH means nothing to the
# guest's loader. The engine runs embedded only here.
fb_host_commands() {
  FB_WRAP=(env -u LD_LIBRARY_PATH "$QUARVEL_FB_EMULATOR" -L "$QUARVEL_FB_ROOTFS")
  FB_ISQL=("$QUARVEL_FB_ROOTFS/usr/bin/isql-fb")
  FB_SERVER=()
  FB_SERVER_SHOWN=''
}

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

# Waits for every background job PID given; fails if any of them failed.
wait_all() {
  local pid failed=0
  for pid in "$@"; do
    wait "$pid" || failed=1
  done
  return "$failed"
}

# Runs isql on database DB (SQL on standard input, or isql options such
# as -i FILE after WHAT) and prints its output; stops the script, naming
# WHAT, if isql fails.
run_sql() {
  local db=$1 what=$2 out
  out=$(FB_DATABASE=$db fb_isql_embedded "${@:3}" 2>&1) || die "$what failed: $out"
  printf '%s\n' "$out"
}

# The database of the legacy functions (and of the concurrency case).
legacy_database() {
  local source_dir=$1 out
  fb_create_database "$QUARVEL_FB_DATABASE" || die "cannot create $QUARVEL_FB_DATABASE"
  out=$(run_sql "$QUARVEL_FB_DATABASE" "declaring the legacy functions" \
    -i "$source_dir/sql/quarvel-udf.sql" < /dev/null)
  printf '%s\n' "$out" | grep -Eq '^[[:space:]]*0\.0+[[:space:]]*$' \
    || die "the legacy quick check gave no first draw of 0: $out"
  run_sql "$QUARVEL_FB_DATABASE" "declaring the concurrency case's objects" > /dev/null <<'SQL'
create table arrivals (client integer);
set term ^ ;
create function UdrGetRandom(range integer) returns double precision
  external name 'quarvel_udr!GetRandom' engine udr^
create function UdrSetRandSeed(seed integer) returns integer
  external name 'quarvel_udr!SetRandSeed' engine udr^
set term ; ^
commit;
SQL
}

# The database DB of the UDR functions, with the narrow declarations that
# the refusal table calls.
udr_database() {
  local source_dir=$1 db=$2 out
  fb_create_database "$db" || die "cannot create $db"
  out=$(run_sql "$db" "declaring the UDR functions" \
    -i "$source_dir/sql/quarvel-udr.sql" < /dev/null)
  [ "$(printf '%s\n' "$out" | grep -Ec '^[[:space:]]*0(\.0+)?[[:space:]]*$')" -eq 2 ] \
    || die "the UDR quick check did not give the seed 0 and a first draw of 0: $out"
  run_sql "$db" "declaring the narrow UDR functions" \
    -i "$source_dir/tests/udr/narrow.sql" < /dev/null > /dev/null
}

cmd_setup() {
  local work=$1 source_dir=$2 rootfs=$3 emulator=$4 module=$5 udr=$6
  local fb=$work/firebird system
  for system in "$rootfs"/usr/lib/*/firebird/3.0; do :; done
  [ -f "$system/firebird.msg" ] || die "no Firebird 3.0 in $rootfs"
  command -v "$emulator" > /dev/null || die "$emulator is missing (run scripts/deps.sh cross)"
  rm -rf "$fb"
  mkdir -p "$fb"
  fb=$(cd "$fb" && pwd)
  write_env "$fb/host.env" \
    QUARVEL_FB_HOST "fb3-${emulator#qemu-}" \
    QUARVEL_FB_KIND qemu \
    QUARVEL_FB_WORK "$(cd "$work" && pwd)" \
    QUARVEL_FB_SOURCE "$source_dir" \
    QUARVEL_FB_LEGACY yes \
    QUARVEL_FB_ROOTFS "$rootfs" \
    QUARVEL_FB_SERIES 3.0 \
    QUARVEL_FB_EMULATOR "$emulator"
  # The module folders lie outside the Debian root and the engine gets
  # them by their names on this machine (scripts/firebird-foreign-root.sh
  # says why).
  bash "$source_dir/scripts/firebird-root.sh" "$fb/embedded" --system "$system" \
    --conf "$rootfs/etc/firebird/3.0" --udf "$fb/udf" --udr "$fb/udr" \
    --set ServerMode=SuperClassic
  install -m 644 "$module" "$fb/udf/quarvel.so"
  install -m 644 "$udr" "$fb/udr/"
  write_env "$fb/embedded.env" \
    QUARVEL_FB_ROOT "$fb/embedded" \
    QUARVEL_FB_LOCK "$fb/embedded/lock" \
    QUARVEL_FB_UDF_DIR "$fb/udf" \
    QUARVEL_FB_UDR_DIR "$fb/udr" \
    QUARVEL_FB_DATABASE "$fb/embedded/quarvel.fdb"
  fb_load_embedded "$work"

  # Both databases at once: every engine process takes seconds here.
  local pids=()
  legacy_database "$source_dir" &
  pids+=("$!")
  udr_database "$source_dir" "$fb/embedded/udr.fdb" &
  pids+=("$!")
  wait_all "${pids[@]}" || die "the databases could not be made"
  printf 'set heading off;\nselect rdb$get_context(%s, %s) from rdb$database;\n' \
    "'SYSTEM'" "'ENGINE_VERSION'" | fb_isql_embedded | fb_values \
    | sed "s/^/engine version ($QUARVEL_FB_HOST, under $emulator): /"
}

# Runs SQL on standard input on the UDR database.
udr_embedded() { FB_DATABASE=$QUARVEL_FB_ROOT/udr.fdb fb_isql_embedded; }

cmd_cases() {
  local generated=$1 interface=$2
  case $interface in
    legacy) fb_run_cases fb_isql_embedded "$generated/known-answers.cases" ;;
    udr) fb_run_cases udr_embedded "$generated/known-answers-udr.cases" ;;
    *) die "unknown interface $interface (legacy or udr)" ;;
  esac
}

cmd_errors() {
  fb_run_refusals udr_embedded 'select %s from rdb$database' "$1/tests/udr/bad-arguments.txt"
}

# One client of the concurrency case, the Ith of CLIENTS: prints how many
# clients had arrived when it stopped waiting for all of them (30 seconds
# at most), then its ROWS draws as states (the fraction times 2^32).
concurrent_client() {
  local i=$1 clients=$2 rows=$3 prefix=''
  [ $((i % 2)) -eq 1 ] && prefix=Udr
  fb_isql_embedded <<SQL | fb_values
set heading off;
insert into arrivals values ($i);
commit;
set term ^ ;
execute block returns (arrived integer) as
  declare started timestamp;
begin
  started = cast('NOW' as timestamp);
  arrived = 0;
  while (arrived < $clients
         and datediff(second from started to cast('NOW' as timestamp)) < 30) do
    in autonomous transaction do
      select count(*) from arrivals into arrived;
  suspend;
end^
set term ; ^
select ${prefix}SetRandSeed(0) from rdb\$database;
set term ^ ;
execute block returns (v bigint) as
  declare i integer = 0;
begin
  while (i < $rows) do
  begin
    v = cast(${prefix}GetRandom(0) * 4294967296 as bigint);
    suspend;
    i = i + 1;
  end
end^
set term ; ^
SQL
}

cmd_concurrent() {
  local clients=$1 rows=$2 check=$3 out i failed=0 module
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  printf 'delete from arrivals;\ncommit;\n' | fb_isql_embedded || die "cannot empty arrivals"
  # fb_run_clients gives its clients no number; these need theirs.
  local pids=()
  for ((i = 0; i < clients; i++)); do
    concurrent_client "$i" "$clients" "$rows" > "$out/client$i" &
    pids+=("$!")
  done
  wait_all "${pids[@]}" || { echo "FAIL a client did not finish"; return 1; }
  for ((i = 0; i < clients; i++)); do
    module=legacy
    [ $((i % 2)) -eq 1 ] && module=UDR
    fb_check "client $i ($module) saw all $clients clients attached" "$clients" \
      "$(head -1 "$out/client$i")" || failed=1
    fb_check "client $i ($module) seeded 0" 0 "$(sed -n 2p "$out/client$i")" || failed=1
    tail -n +3 "$out/client$i" > "$out/draws$i"
    printf 'client %d (%s): ' "$i" "$module"
    "$QUARVEL_FB_EMULATOR" -L "$QUARVEL_FB_ROOTFS" "$check" "$rows" "$out/draws$i" || failed=1
  done
  return "$failed"
}

[ $# -ge 2 ] || die "usage: foreign.sh setup|cases|errors|concurrent WORK ..."
command=$1
work=$2
shift 2
case $command in
  setup) [ $# -eq 5 ] || die "usage: foreign.sh setup WORK SOURCE ROOTFS EMULATOR MODULE UDR_MODULE"
    cmd_setup "$work" "$@" ;;
  cases) [ $# -eq 2 ] || die "usage: foreign.sh cases WORK GENERATED legacy|udr"
    fb_load_embedded "$work"
    cmd_cases "$@" ;;
  errors) [ $# -eq 1 ] || die "usage: foreign.sh errors WORK SOURCE"
    fb_load_embedded "$work"
    cmd_errors "$1" ;;
  concurrent) [ $# -eq 3 ] || die "usage: foreign.sh concurrent WORK CLIENTS ROWS CHECK"
    fb_load_embedded "$work"
    cmd_concurrent "$@" ;;
  *) die "unknown command $command" ;;
esac
