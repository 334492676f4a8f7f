#!/usr/bin/env bash
# shellcheck disable=SC2016  # SQL names such as rdb$database are not shell expansions
# The UDR module's tests inside a real Firebird engine. Uses the fixtures
# of tests/firebird (their engines, module folders and legacy databases)
# and keeps its own databases in BUILD/udr/:
#
#   udr.sh database BUILD SOURCE     embedded.fdb and server.fdb with the UDR
#                                    functions (and the narrow declarations)
#   udr.sh cases BUILD               known answers (BUILD/generated) through
#                                    both interfaces (UDR alone on a host
#                                    without legacy functions), NULLs and
#                                    result sizes through UDR
#   udr.sh same BUILD                a long mixed run gives the same output
#                                    through both interfaces
#   udr.sh errors BUILD              every refused call: its error, no step
#   udr.sh charsets BUILD            VARCHAR(10) in every character set
#   udr.sh switch BUILD SOURCE       sql/quarvel-udr.sql replaces the legacy
#                                    declarations in place
#   udr.sh server BUILD TEST [ARGS]  tests/firebird/server-tests.sh TEST on
#                                    the private SuperServer, on UDR's database
#
# BUILD is the host's work folder (the CMake build tree for the system's
# Firebird 3.0; tests/firebird/fb.sh), SOURCE the source tree.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/firebird/fb.sh
source "$here/../firebird/fb.sh"

die() { echo "udr.sh: $*" >&2; exit 1; }

# Runs SQL on standard input in the embedded engine on the UDR database.
udr_embedded() { FB_DATABASE=$udr_db fb_isql_embedded; }

# Creates the empty database DB in the embedded engine, in place of any
# earlier one.
new_database() {
  rm -f "$1"
  fb_create_database "$1" || die "cannot create $1"
}

# Creates database DB in the embedded engine and declares the UDR functions
# in it, checking the script's quick check (seed 0, then a first draw of 0).
create_udr_database() {
  local source_dir=$1 db=$2 out
  new_database "$db"
  out=$(FB_DATABASE=$db fb_isql_embedded -i "$source_dir/sql/quarvel-udr.sql" 2>&1) \
    || die "declaring the UDR functions failed: $out"
  [ "$(printf '%s\n' "$out" | grep -Ec '^[[:space:]]*0(\.0+)?[[:space:]]*$')" -eq 2 ] \
    || die "the quick check did not give the seed 0 and a first draw of 0: $out"
}

cmd_database() {
  local source_dir=$1
  mkdir -p "$work"
  create_udr_database "$source_dir" "$udr_db"
  FB_DATABASE=$udr_db fb_isql_embedded -i "$here/narrow.sql" || die "narrow.sql failed"
  # The server's copy: made by the embedded engine now, opened by the
  # server only later, so the two engines never share the file.
  create_udr_database "$source_dir" "$work/server.fdb"
  echo "UDR databases ready in $work"
}

# The known answers (BUILD/generated, from tests/known_answers.txt and
# tests/interface_cases.txt).
cmd_cases() {
  local status=0 generated=$build/generated
  if [ "${QUARVEL_FB_LEGACY:-yes}" = yes ]; then
    echo "-- known answers, legacy functions"
    fb_run_cases fb_isql_embedded "$generated/known-answers-udr.cases" || status=1
  else
    echo "-- (no legacy functions on ${QUARVEL_FB_HOST:-this host})"
  fi
  echo "-- known answers, UDR functions"
  fb_run_cases udr_embedded "$generated/known-answers-udr.cases" || status=1
  echo "-- UDR only"
  fb_run_cases udr_embedded "$generated/udr-only.cases" || status=1
  return "$status"
}

cmd_same() {
  local legacy udr
  legacy=$(fb_isql_embedded < "$here/mixed-sequence.sql" | fb_values)
  udr=$(udr_embedded < "$here/mixed-sequence.sql" | fb_values)
  # 400 rounds of three calls, five seeds, and the first seed.
  [ "$(printf '%s\n' "$udr" | wc -l)" -eq 1206 ] || die "the mixed run gave $(printf '%s\n' "$udr" | wc -l) lines, not 1206"
  if [ "$legacy" != "$udr" ]; then
    diff <(printf '%s\n' "$legacy") <(printf '%s\n' "$udr") | head -20
    die "the two interfaces gave different output"
  fi
  echo "ok   1206 values and strings, the same through both interfaces"
}

cmd_errors() {
  fb_run_refusals udr_embedded 'select %s from rdb$database' "$here/bad-arguments.txt"
}

# sql/quarvel-udr.sql on a database with the legacy declarations and a view
# that uses them, twice: every function becomes a UDR one in place, and the
# view now follows the UDR conventions (a NULL argument gives NULL).
cmd_switch() {
  local source_dir=$1 db=$work/switch.fdb out
  new_database "$db"
  FB_DATABASE=$db fb_isql_embedded -i "$source_dir/sql/quarvel-udf.sql" > /dev/null \
    || die "the legacy declarations failed"
  printf 'create view draws as select GetRandom(null) as g, RandomStrE(null, 3) as e from rdb$database;\ncommit;\n' \
    | FB_DATABASE=$db fb_isql_embedded || die "cannot create the view"
  for run in 1 2; do
    FB_DATABASE=$db fb_isql_embedded -i "$source_dir/sql/quarvel-udr.sql" > /dev/null \
      || die "sql/quarvel-udr.sql failed on run $run"
  done
  out=$(printf 'set heading off;\nselect count(*) from rdb$functions where rdb$engine_name = %s and rdb$legacy_flag = 0 and rdb$system_flag = 0;\nselect * from draws;\n' \
    "'UDR'" | FB_DATABASE=$db fb_isql_embedded | fb_values | fb_words)
  fb_check "the legacy declarations become UDR ones, their view follows" "5 <null> <null>" "$out"
}

# Declares both string functions with a VARCHAR(10) result in each of the
# engine's character sets and checks, for each, that 10 characters fit, 11
# are refused, and RandomStr is refused unless the set is single-byte and
# not ASCII: the module's table of character widths against the engine's.
cmd_charsets() {
  local db=$work/charsets.fdb sets actual expected
  new_database "$db"
  sets=$(printf 'set heading off;\nselect rdb$character_set_id, trim(rdb$character_set_name), rdb$bytes_per_character from rdb$character_sets order by 1;\n' \
    | FB_DATABASE=$db fb_isql_embedded | fb_values)
  [ "$(printf '%s\n' "$sets" | wc -l)" -ge 50 ] || die "too few character sets: $sets"
  printf '%s\n' "$sets" | while read -r id name _; do
    [[ $id =~ ^[0-9]+$ && $name =~ ^[A-Z0-9_]+$ ]] || die "unexpected character set: $id $name"
    for kind in RandomStr RandomStrE; do
      printf 'create function %s_%s(a integer, b integer) returns varchar(10) character set %s external name %s engine udr^\n' \
        "$kind" "$id" "$name" "'quarvel_udr!$kind'"
    done
  done | { printf 'set term ^ ;\n'; cat; printf 'set term ; ^\ncommit;\n'; } \
    | FB_DATABASE=$db fb_isql_embedded || die "declaring the functions failed"
  # One row per set: its id, then for RandomStrE (10, 11) and (11, 11) and
  # for RandomStr (10, 11), the octet length or "refused" (our error). One
  # block per set: a loop over EXECUTE STATEMENT leaves isql-fb unable to
  # end its transaction.
  actual=$(printf '%s\n' "$sets" | while read -r id _; do
    printf 'execute block returns (id integer, fits varchar(8), too_long varchar(8), high varchar(8)) as\n'
    printf '  declare n integer;\nbegin\n  id = %s;\n' "$id"
    for check in "fits RandomStrE 10" "too_long RandomStrE 11" "high RandomStr 10"; do
      read -r column kind min <<< "$check"
      printf '  begin\n    n = octet_length(%s_%s(%s, 11)); %s = n;\n' "$kind" "$id" "$min" "$column"
      printf '    when gdscode random do %s = %s;\n  end\n' "$column" "'refused'"
    done
    printf '  suspend;\nend^\n'
  done | { printf 'set heading off;\nset term ^ ;\n'; cat; printf 'set term ; ^\n'; } \
    | FB_DATABASE=$db fb_isql_embedded | fb_words)
  expected=$(printf '%s\n' "$sets" | while read -r id name width; do
    if [ "$width" -eq 1 ] && [ "$name" != ASCII ]; then high=10; else high=refused; fi
    printf '%s 10 refused %s\n' "$id" "$high"
  done | fb_words)
  fb_check "VARCHAR(10) in each of $(printf '%s\n' "$sets" | wc -l) character sets" "$expected" "$actual"
}

# Runs the legacy server tests (tests/firebird/server-tests.sh TEST ...) on
# the UDR database: they read the server's details from BUILD/firebird/
# server.env, so they get a copy of it under BUILD/udr/server/ whose
# database is ours. Needs the firebird_server fixture.
cmd_server() {
  fb_load_server "$build"
  local view=$work/server
  mkdir -p "$view/firebird"
  QUARVEL_FB_SERVER_DATABASE=$work/server.fdb
  QUARVEL_FB_SERVER_DSN=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$QUARVEL_FB_SERVER_DATABASE
  local name
  (umask 077 && for name in "${!QUARVEL_FB_SERVER_@}" QUARVEL_FB_PASSWORD_FILE; do
    printf '%s=%q\n' "$name" "${!name}"
  done > "$view/firebird/server.env")
  bash "$here/../firebird/server-tests.sh" "$1" "$view" "${@:2}"
}

[ $# -ge 2 ] || die "usage: udr.sh database|cases|same|errors|charsets|switch|server BUILD ..."
command=$1
build=$2
work=$build/udr
udr_db=$work/embedded.fdb
fb_load_embedded "$build"
case $command in
  database) cmd_database "$3" ;;
  cases) cmd_cases ;;
  same) cmd_same ;;
  errors) cmd_errors ;;
  charsets) cmd_charsets ;;
  switch) cmd_switch "$3" ;;
  server) cmd_server "${@:3}" ;;
  *) die "unknown command $command" ;;
esac
