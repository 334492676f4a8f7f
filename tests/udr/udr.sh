#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016  # SQL names such as rdb$database are not shell expansions
# The UDR module's tests inside a real Firebird engine. Uses the fixtures
# of tests/firebird (their engines, module folders and legacy databases)
# and keeps its own databases in BUILD/udr/:
#
#   udr.sh database BUILD            embedded.fdb and server.fdb with the UDR
#                                    functions (and the narrow declarations)
#   udr.sh cases BUILD               known answers (BUILD/generated) through
#                                    both interfaces (UDR alone on a host
#                                    without legacy functions), NULLs and
#                                    result sizes through UDR
#   udr.sh same BUILD                a long mixed run gives the same output
#                                    through both interfaces
#   udr.sh errors BUILD              every refused call: its error, no step
#   udr.sh charsets BUILD            VARCHAR(10) in every character set
#   udr.sh switch BUILD              sql/quarvel-udr.sql refuses a database
#                                    with the legacy declarations, changing
#                                    nothing; sql/quarvel-convert.sql
#                                    converts them in place, and
#                                    sql/quarvel-udr.sql runs after it
#
# BUILD is the host's work folder (the CMake build tree for the system's
# Firebird 3.0; tools/firebird/README.md). The server tests run
# tests/firebird/server-tests.sh on BUILD/udr/server.fdb.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"

die() { echo "udr.sh: $*" >&2; exit 1; }

# The SQL names of the functions both modules have, for IN (...).
# [routines: legacy-names-shell]
legacy_names="'GETRANDOM', 'SETRANDSEED', 'INITRANDOM', 'RANDOMSTR', 'RANDOMSTRE'"
# [end routines]

# Runs SQL on standard input in the embedded engine on the UDR database.
udr_embedded() { FB_DATABASE=$udr_db fb_isql_embedded; }

cmd_database() {
  mkdir -p "$work"
  fb_new_database "$udr_db" udr > /dev/null || die "the UDR database failed"
  FB_DATABASE=$udr_db fb_isql_embedded -i "$here/narrow.sql" || die "narrow.sql failed"
  # The server's copy: made by the embedded engine now, opened by the
  # server only later, so the two engines never share the file.
  fb_new_database "$work/server.fdb" udr > /dev/null || die "the server's UDR database failed"
  echo "UDR databases ready in $work"
}

# The known answers (BUILD/generated, from tests/known_answers.txt and
# tests/interface_cases.txt).
cmd_cases() {
  local status=0 generated=$build/generated
  if fb_has legacy; then
    echo "-- known answers, legacy functions"
    fb_run_cases fb_isql_embedded "$generated/known-answers-udr.cases" || status=1
  else
    echo "-- (no legacy functions on $FBH_host)"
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
  local db=$work/switch.fdb out before status=0
  fb_new_database "$db" legacy > /dev/null || die "the legacy declarations failed"
  printf 'create view draws as select GetRandom(null) as g, RandomStrE(null, 3) as e from rdb$database;\ncommit;\n' \
    | FB_DATABASE=$db fb_isql_embedded || die "cannot create the view"
  catalogue() {
    printf 'set heading off;\nselect trim(rdb$function_name) || %s || rdb$legacy_flag from rdb$functions where rdb$system_flag = 0 order by 1;\nselect count(*) from rdb$procedures where rdb$system_flag = 0;\nselect count(*) from rdb$exceptions;\n' \
      "':'" | FB_DATABASE=$db fb_isql_embedded | fb_values | fb_words
  }
  before=$(catalogue)
  if out=$(FB_DATABASE=$db fb_isql_embedded -i "$(fb_declarations udr)" 2>&1); then
    fb_check "sql/quarvel-udr.sql refuses legacy declarations" "a non-zero exit" "exit 0: $out" || status=1
  fi
  fb_check "the refusal names the conversion script" "yes" \
    "$(printf '%s' "$out" | grep -q 'Convert them with sql/quarvel-convert.sql' && echo yes || echo "no: $out")" \
    || status=1
  fb_check "the refused declaration changed nothing" "$before" "$(catalogue)" || status=1
  for run in 1 2; do
    FB_DATABASE=$db fb_isql_embedded -i "$FB_SOURCE/sql/quarvel-convert.sql" > /dev/null \
      || die "sql/quarvel-convert.sql failed on run $run"
  done
  fb_declare "$db" "$(fb_declarations udr)" > /dev/null || die "sql/quarvel-udr.sql failed after the conversion"
  out=$(printf 'set heading off;\nselect count(*) from rdb$functions where rdb$engine_name = %s and rdb$legacy_flag = 0 and rdb$system_flag = 0 and rdb$function_name in (%s);\nselect * from draws;\n' \
    "'UDR'" "$legacy_names" \
    | FB_DATABASE=$db fb_isql_embedded | fb_values | fb_words)
  fb_check "the converted declarations are UDR ones, their view follows" "5 <null> <null>" "$out" \
    || status=1
  return "$status"
}

# Declares both string functions with a VARCHAR(10) result in each of the
# engine's character sets and checks, for each, that 10 characters fit, 11
# are refused, and RandomStr is refused unless the set is single-byte and
# not ASCII: the module's table of character widths against the engine's.
cmd_charsets() {
  local db=$work/charsets.fdb sets actual expected
  fb_create_database "$db" || die "cannot create $db"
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

[ $# -eq 2 ] || die "usage: udr.sh database|cases|same|errors|charsets|switch BUILD"
command=$1
build=$2
work=$build/udr
udr_db=$work/embedded.fdb
fb_load_embedded "$build"
case $command in
  database) cmd_database ;;
  cases) cmd_cases ;;
  same) cmd_same ;;
  errors) cmd_errors ;;
  charsets) cmd_charsets ;;
  switch) cmd_switch ;;
  *) die "unknown command $command" ;;
esac
