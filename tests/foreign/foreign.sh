#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016  # SQL names such as rdb$database are not shell expansions
# quarvel inside the Firebird of another CPU or system, whose embedded
# engine runs under qemu-user or Wine (a qemu or wine host of
# tools/firebird/hosts.conf). WORK is the
# host's work folder (BUILD/hosts/<host>), set up by the layer's fixtures;
# the UDR cases use tests/udr's database (udr.sh database).
#
#   foreign.sh cases WORK legacy|udr
#       The known answers: WORK/generated/known-answers.cases through the
#       legacy functions, or known-answers-udr.cases through UDR.
#   foreign.sh concurrent WORK CLIENTS ROWS CHECK
#       CLIENTS engine processes on one database at once (each waits until
#       all are attached), every other one drawing through the UDR module:
#       each seeds its own module with 0 and fetches ROWS fractions, which
#       must be the first ROWS states of the sequence in order (CHECK, the
#       target's sequence_check, run under the host's emulator). An
#       embedded engine loads a module of its own in each process, so
#       unlike a server's clients they share no generator.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"

die() { echo "foreign.sh: $*" >&2; exit 1; }

# Runs SQL on standard input on tests/udr's database.
udr_embedded() { FB_DATABASE=$work/udr/embedded.fdb fb_isql_embedded; }

cmd_cases() {
  case $1 in
    legacy) fb_run_cases fb_isql_embedded "$work/generated/known-answers.cases" ;;
    udr) fb_run_cases udr_embedded "$work/generated/known-answers-udr.cases" ;;
    *) die "unknown interface $1 (legacy or udr)" ;;
  esac
}

# One client of the concurrency case, the Ith of CLIENTS: prints how many
# clients had arrived when it stopped waiting for all of them (30 seconds
# at most), then its ROWS draws as states (the fraction times 2^32).
concurrent_client() {
  local i=$1 clients=$2 rows=$3 prefix=''
  [ $((i % 2)) -eq 0 ] || prefix=Udr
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
$(fb_state_draws "$rows" "${prefix}GetRandom")
SQL
}

cmd_concurrent() {
  local clients=$1 rows=$2 check=$3 out i pid failed=0 module pids=()
  # The legacy database, with the UDR module's two functions beside the
  # legacy ones and the table in which the clients say they are there.
  fb_isql_embedded > /dev/null <<'SQL' || die "cannot prepare the database"
recreate table arrivals (client integer);
set term ^ ;
create or alter function UdrGetRandom(range integer) returns double precision
  external name 'quarvel_udr!GetRandom' engine udr^
create or alter function UdrSetRandSeed(seed integer) returns integer
  external name 'quarvel_udr!SetRandSeed' engine udr^
set term ; ^
commit;
SQL
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  # fb_run_clients gives its clients no number; these need theirs.
  for ((i = 0; i < clients; i++)); do
    concurrent_client "$i" "$clients" "$rows" > "$out/client$i" &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  [ "$failed" -eq 0 ] || { echo "FAIL a client did not finish"; return 1; }
  fb_host_commands "$QUARVEL_FB_ROOT"
  for ((i = 0; i < clients; i++)); do
    module=legacy
    [ $((i % 2)) -eq 0 ] || module=UDR
    fb_check "client $i ($module) saw all $clients clients attached" "$clients" \
      "$(head -1 "$out/client$i")" || failed=1
    fb_check "client $i ($module) seeded 0" 0 "$(sed -n 2p "$out/client$i")" || failed=1
    tail -n +3 "$out/client$i" > "$out/draws$i"
    printf 'client %d (%s): ' "$i" "$module"
    "${FB_WRAP[@]}" "$check" "$rows" "$out/draws$i" || failed=1
  done
  return "$failed"
}

[ $# -ge 2 ] || die "usage: foreign.sh cases|concurrent WORK ..."
command=$1
work=$(cd "$2" && pwd)
shift 2
fb_load_embedded "$work"
case $command in
  cases) [ $# -eq 1 ] || die "usage: foreign.sh cases WORK legacy|udr"
    cmd_cases "$1" ;;
  concurrent) [ $# -eq 3 ] || die "usage: foreign.sh concurrent WORK CLIENTS ROWS CHECK"
    cmd_concurrent "$@" ;;
  *) die "unknown command $command" ;;
esac
