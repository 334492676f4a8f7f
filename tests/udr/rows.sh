#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016,SC2119  # SQL names such as rdb$database are not shell expansions; wrappers take no arguments
# The rows procedures RandomRows and RandomRowsE inside a real Firebird 3
# engine, against the scalar functions whose draws each row takes. Uses the
# fixtures of tests/firebird; keeps its database in BUILD/udr/rows.fdb.
#
#   rows.sh database BUILD           rows.fdb: sql/quarvel-udr.sql and
#                                    rows-declarations.sql
#   rows.sh same BUILD               from one seed, the procedure's rows and the
#                                    state after them equal the scalar calls'
#   rows.sh edges BUILD              NULLs and row counts <= 0: no rows, no step;
#                                    FIRST n and an early LEAVE draw n rows only
#   rows.sh errors BUILD             every refused call: its error, no step
#   rows.sh server BUILD DSN PASSWORD_FILE CLIENTS ROWS
#                                    after one seed, CLIENTS attachments of a
#                                    private server's database DSN (with the
#                                    UDR declarations) take ROWS rows each at
#                                    once: together exactly the rows and the
#                                    final state of one caller's scalar calls
#
# BUILD is the host's work folder. "server" reseeds the server's module: the
# caller holds the server's resource lock.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
# shellcheck source=tests/udr/rows-lib.sh
source "$here/rows-lib.sh"

die() { echo "rows.sh: $*" >&2; exit 1; }

# An EXECUTE BLOCK that makes ROWS rows the way the procedure's rows are
# defined, GetRandom(RANGE) then FUNCTION(MIN, MAX), one statement each, and
# returns the columns that procedure_rows selects.
scalar_rows() {
  local rows=$1 range=$2 min=$3 max=$4 function=$5 width=$6
  cat <<SQL
set term ^ ;
execute block returns (row_num integer, n bigint, len integer, s varchar($width) character set octets) as
  declare num double precision;
  declare str varchar($width) character set octets;
begin
  row_num = 0;
  while (row_num < $rows) do
  begin
    row_num = row_num + 1;
    num = GetRandom($range);
    str = $function($min, $max);
    n = $(exact_number num "$range");
    len = octet_length(str);
    s = $(octets str "$width");
    suspend;
  end
end^
set term ; ^
SQL
}

# The same columns from PROCEDURE(ROWS, RANGE, MIN, MAX).
procedure_rows() {
  local procedure=$1 rows=$2 range=$3 min=$4 max=$5 width=$6
  printf 'select %s from %s(%s, %s, %s, %s);\n' \
    "$(row_columns "$range" "$width")" "$procedure" "$rows" "$range" "$min" "$max"
}

cmd_database() {
  mkdir -p "$work"
  fb_new_database "$rows_db" udr > /dev/null || die "the rows database failed"
  rows_embedded < "$here/rows-declarations.sql" || die "rows-declarations.sql failed"
  echo "rows database ready: $rows_db"
}

# Cases: seed | rows | range | min | max | procedure | string function | width.
# Lengths 0 (alone and as a minimum), fixed, up to the declared maximum and
# 32,000 or more; ranges 0, 1, an ordinary one and negative ones; both
# alphabets; seeds at the edges of the integer range.
same_cases=(
  "0|50|0|0|10|RandomRowsE|RandomStrE|255"
  "12345|30|100|0|0|RandomRowsE|RandomStrE|255"
  "-1|20|1|5|5|RandomRowsE|RandomStrE|255"
  "2147483647|20|-1|0|256|RandomRowsE|RandomStrE|255"
  "-2147483648|20|-100|1|2|RandomRows|RandomStr|255"
  "7|40|1000|0|30|RandomRows|RandomStr|255"
  "2026|10|-2147483648|255|255|RandomRows|RandomStr|255"
  "99|3|0|32000|32766|RandomRowsELong|RandomStrELong|32765"
  "42|3|-7|32764|32766|RandomRowsLong|RandomStrLong|32765"
)

cmd_same() {
  local failed=0 c seed rows range min max procedure function width out proc scalar
  for c in "${same_cases[@]}"; do
    IFS='|' read -r seed rows range min max procedure function width <<< "$c"
    # Both runs in one engine process, so both use the module's one state:
    # the procedure's rows and the state after them, then the scalar calls'.
    out=$( { printf 'set heading off;\nselect SetRandSeed(%s) from rdb$database;\n' "$seed"
             procedure_rows "$procedure" "$rows" "$range" "$min" "$max" "$width"
             printf '%s\nselect %s from rdb$database;\n' "$next_state" "'--'"
             printf 'select SetRandSeed(%s) from rdb$database;\n' "$seed"
             scalar_rows "$rows" "$range" "$min" "$max" "$function" "$width"
             printf '%s\n' "$next_state"; } | rows_embedded 2>&1 | squeeze) \
      || { printf 'FAIL %s\n%s\n' "$c" "$out" | cut -c1-300 | head -20 || true; failed=1; continue; }
    proc=$(printf '%s\n' "$out" | sed '/^--$/,$d')
    scalar=$(printf '%s\n' "$out" | sed '1,/^--$/d')
    if [ "$(printf '%s\n' "$proc" | wc -l)" -ne $((rows + 2)) ]; then
      printf 'FAIL %s: %d lines, not %d\n%s\n' "$c" "$(printf '%s\n' "$proc" | wc -l)" \
        $((rows + 2)) "$proc" | cut -c1-300 | head -20 || true
      failed=1
    elif [ "$proc" != "$scalar" ]; then
      printf 'FAIL %s\n' "$c"
      diff <(printf '%s\n' "$proc") <(printf '%s\n' "$scalar") | cut -c1-300 | head -20 || true
      failed=1
    else
      printf 'ok   seed %s: %s(%s, %s, %s, %s) gives the rows and the state of GetRandom(%s) then %s(%s, %s), row by row\n' \
        "$seed" "$procedure" "$rows" "$range" "$min" "$max" "$range" "$function" "$min" "$max"
    fi
  done
  return "$failed"
}

# Runs the two SQL texts A and B, each in a new engine process, and checks
# that they print the same values, which must include at least one value.
same_output() {
  local name=$1 a b
  a=$(printf 'set heading off;\n%s\n' "$2" | rows_embedded 2>&1 | fb_values | fb_words)
  b=$(printf 'set heading off;\n%s\n' "$3" | rows_embedded 2>&1 | fb_values | fb_words)
  [ -n "$a" ] || a='(nothing)'
  fb_check "$name" "$b" "$a"
}

cmd_edges() {
  local failed=0 seed='select SetRandSeed(77) from rdb$database;' ten early
  fb_run_cases rows_embedded "$here/rows-cases.txt" || failed=1
  # Streaming: a fetch takes its row when asked, so stopping after n rows of
  # a million leaves the state where n rows leave it.
  ten="select count(*) from RandomRowsE(10, 0, 0, 20); $next_state"
  same_output "FIRST 10 of RandomRowsE(1000000, ...) draws the steps of 10 rows" \
    "$seed select count(r) from (select first 10 str as r from RandomRowsE(1000000, 0, 0, 20)); $next_state" \
    "$seed $ten" || failed=1
  same_output "ROWS 4 TO 6 of RandomRows(1000000, ...) draws the steps of 6 rows" \
    "$seed select count(r) from (select str as r from RandomRows(1000000, 5, 1, 9) rows 4 to 6); $next_state" \
    "$seed select count(*) - 3 from RandomRows(6, 5, 1, 9); $next_state" || failed=1
  early=$(cat <<'SQL'
set term ^ ;
execute block returns (n integer) as
  declare s varchar(255);
begin
  n = 0;
  for select str from RandomRowsE(1000000, 0, 0, 20) into :s do
  begin
    n = n + 1;
    if (n = 10) then leave;
  end
  suspend;
end^
set term ; ^
SQL
)
  same_output "a PSQL loop that leaves RandomRowsE(1000000, ...) after 10 rows draws 10 rows" \
    "$seed $early $next_state" "$seed $ten" || failed=1
  return "$failed"
}

# Each refused call of rows-bad-arguments.txt, right after SetRandSeed(0):
# its error, and the next GetRandom(100) still 0.
cmd_errors() {
  fb_run_refusals rows_embedded 'select count(*) from %s' "$here/rows-bad-arguments.txt"
}

# After SetRandSeed(SEED), CLIENTS attachments of the private SuperServer at
# once each take ROWS rows of RandomRowsE; then one attachment reads the
# state. From the same seed one attachment then makes CLIENTS * ROWS rows
# with the scalar calls. The clients' rows, sorted, must be those rows,
# sorted (so none lost, none repeated, each one unbroken run), and the two
# states after must agree.
cmd_server() {
  local clients=$3 rows=$4 seed=20261218 out got want failed=0
  QUARVEL_FB_SERVER_DSN=$1 QUARVEL_FB_PASSWORD_FILE=$2
  # Each client's rows take seconds on a busy machine, a minute or more on
  # the slower hosts; CTest's timeout still bounds the whole test.
  FB_TIMEOUT=240
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  attach() { printf 'set heading off;\n%s\n' "$@" | fb_isql_server | squeeze; }
  attach "select SetRandSeed($seed) from rdb\$database;" > /dev/null
  take_rows() { attach "$(procedure_rows RandomRowsE "$rows" 0 0 12 255)" | cut -d' ' -f2-; }
  fb_run_clients "$clients" "$out" take_rows || { echo "FAIL a client did not finish"; return 1; }
  got=$(attach "$next_state")
  sort "$out"/client* > "$out/got"
  attach "select SetRandSeed($seed) from rdb\$database;" > /dev/null
  attach "$(scalar_rows $((clients * rows)) 0 0 12 RandomStrE 255)" | cut -d' ' -f2- | sort > "$out/want"
  want=$(attach "$next_state")
  local n
  n=$(wc -l < "$out/got")
  if [ "$n" -ne $((clients * rows)) ] || ! cmp -s "$out/got" "$out/want"; then
    printf 'FAIL %d clients x %d rows: %d rows, %d of them not among the first %d rows of the sequence\n' \
      "$clients" "$rows" "$n" "$(comm -23 "$out/got" "$out/want" | wc -l)" $((clients * rows))
    failed=1
  else
    printf 'ok   %d clients x %d rows of RandomRowsE: exactly the first %d rows of the sequence\n' \
      "$clients" "$rows" "$n"
  fi
  fb_check "the state after the clients' rows is the state after those rows" "$want" "$got" || failed=1
  return "$failed"
}


[ $# -ge 2 ] || die "usage: rows.sh database|same|edges|errors|server BUILD ..."
command=$1
build=$2
work=$build/udr
rows_db=$work/rows.fdb
fb_load_embedded "$build"
case $command in
  database) cmd_database ;;
  same) cmd_same ;;
  edges) cmd_edges ;;
  errors) cmd_errors ;;
  server) cmd_server "${@:3}" ;;
  *) die "unknown command $command" ;;
esac
