#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016  # SQL names such as rdb$database are not shell expansions
# PermuteAt, InSample and the normal and exponential functions inside a real
# Firebird engine, on a database of their own, BUILD/udr/keyed.fdb:
#
#   keyed.sh database BUILD   keyed.fdb with the UDR declarations and the
#                             table of rows that "samples" reads
#   keyed.sh known BUILD      every line of tests/keyed_samples.txt through
#                             SQL, the shared generator untouched
#   keyed.sh cases BUILD      keyed-cases.txt: NULLs, the shared forms' steps
#   keyed.sh errors BUILD     keyed-bad-arguments.txt: each refused with its
#                             message and no step
#   keyed.sh samples BUILD    InSample's members are the same under five
#                             plans and orders, and after other attachments
#                             insert rows and move every row; nested samples;
#                             the sample's size within the binomial's band
#   keyed.sh unique BUILD     four attachments at once insert one partition
#                             each of PermuteAt keys numbered by SeededRowsE
#                             into a primary key: all of 0 .. n - 1, once
#
# BUILD is the host's work folder.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"

die() { echo "keyed.sh: $*" >&2; exit 1; }

keyed_embedded() { FB_DATABASE=$keyed_db fb_isql_embedded; }

# The rows that "samples" reads: 20,000 keys spread over the BIGINT range,
# negative ones included, a group column with an index of its own, and a
# short pad that "samples" lengthens to move the rows.
cmd_database() {
  mkdir -p "$(dirname "$keyed_db")"
  fb_new_database "$keyed_db" udr > /dev/null || die "the keyed database failed"
  keyed_embedded <<'SQL' || die "the sample table failed"
create table sample_rows (id bigint not null, grp integer, pad varchar(2000),
  constraint sample_rows_pk primary key (id));
create index sample_rows_grp on sample_rows (grp);
create table unique_keys (k bigint not null, row_num bigint,
  constraint unique_keys_pk primary key (k));
commit;
set term ^ ;
execute block as
  declare i integer = 0;
begin
  while (i < 20000) do begin
    insert into sample_rows values ((:i - 10000) * 922337203685477, mod(:i, 10), 'x');
    i = i + 1;
  end
end^
set term ; ^
commit;
SQL
  echo "keyed database ready: $keyed_db"
}

# A table value as the SQL expression that prints it exactly: M/2^E
# becomes a double M * 2^-E for an argument, and a result of that form is
# compared as the integer result * 2^E, in two parts below 2^27: the
# engine's CAST of a double of 2^52 or more to BIGINT can come out one too
# far (Firebird 3.0 gives 2^52 + 1 for 2^52).
power_of_two() { printf '%s' $((1 << $1)); }
sql_arguments() {
  local text=$1
  while [[ $text =~ (-?[0-9]+)/2\^([0-9]+) ]]; do
    text=${text/"${BASH_REMATCH[0]}"/"(cast(${BASH_REMATCH[1]} as double precision) / $(power_of_two "${BASH_REMATCH[2]}"))"}
  done
  printf '%s' "$text"
}

# Every line of tests/keyed_samples.txt, in one engine process between
# SetRandSeed(0) and the first GetRandom(100), which must still be 0.
cmd_known() {
  local table=$here/../keyed_samples.txt name call value expr high all query
  while IFS='|' read -r name call value; do
    name=$(fb_words <<< "$name") call=$(fb_words <<< "$call") value=$(fb_words <<< "$value")
    case $name in '#'* | '') continue ;; esac
    expr=$(sql_arguments "$call")
    if [[ $value =~ ^(-?[0-9]+)/2\^([0-9]+)$ ]]; then
      [ "${BASH_REMATCH[2]}" -ge 26 ] || die "$name: a value of M/2^E with E below 26"
      # x * 2^E as floor(x * 2^(E - 26)) * 2^26 plus the rest, each part
      # below 2^27 cast alone, added as BIGINTs.
      high="floor(x * $(power_of_two $((BASH_REMATCH[2] - 26))))"
      all="x * $(power_of_two "${BASH_REMATCH[2]}")"
      query="select cast($high as bigint) * 67108864 + cast($all - $high * 67108864 as bigint) from (select $expr as x from rdb\$database);"
      value=${BASH_REMATCH[1]}
    elif [ "$value" = true ] || [ "$value" = false ]; then
      query="select iif($expr, 'true', 'false') from rdb\$database;"
    else
      query="select cast($expr as bigint) from rdb\$database;"
    fi
    printf '%s: %s\t%s\t%s\n' "$name" "$call" "$query" "$value"
  done < "$table" | fb_run_untouched keyed_embedded "the keyed routines"
}

cmd_cases() { fb_run_cases keyed_embedded "$here/keyed-cases.txt"; }

cmd_errors() {
  fb_run_refusals keyed_embedded 'select %s from rdb$database' "$here/keyed-bad-arguments.txt"
}

# The ids of the 10% sample of seed 42 that QUERY (its WHERE or PLAN part
# after "from sample_rows") selects, sorted, one attachment each.
sample_ids() {
  printf 'set heading off;\nselect id from sample_rows %s;\n' "$1" | keyed_embedded | fb_values | sort -n
}

cmd_samples() {
  local failed=0 first q got new_members count nested n=20000
  local in='InSample(42, id, 0.1)'
  # The rows a run before this one inserted (group 99) go first.
  printf 'delete from sample_rows where grp = 99;\ncommit;\n' | keyed_embedded || die "cannot remove the inserted rows"
  first=$(sample_ids "where $in")
  count=$(printf '%s\n' "$first" | wc -l)
  # The binomial's band: 20,000 rows, p = 0.1: mean 2,000, 4 sigma 170.
  if [ "$count" -gt 1830 ] && [ "$count" -lt 2170 ]; then
    printf 'ok   the 10%% sample of %d rows has %d (within 4 sigma of 2000)\n' "$n" "$count"
  else
    printf 'FAIL the 10%% sample of %d rows has %d rows, outside 1830 .. 2170\n' "$n" "$count"
    failed=1
  fi
  for q in "where $in order by id desc" \
      "where $in plan (sample_rows order sample_rows_pk) order by id" \
      "where grp >= 0 and $in plan (sample_rows index (sample_rows_grp))" \
      "where id in (select id from sample_rows where $in) plan (sample_rows natural)"; do
    got=$(sample_ids "$q")
    if [ "$got" = "$first" ]; then
      printf 'ok   the same %d members: select id from sample_rows %s\n' "$count" "$q"
    else
      printf 'FAIL other members: select id from sample_rows %s\n' "$q"
      failed=1
    fi
  done

  # Other attachments insert 2,000 rows between the original ones' keys and
  # lengthen every row's pad, which moves the records to other pages; the
  # new rows' members are read first from a table of their own.
  keyed_embedded <<'SQL' > /dev/null || die "the new rows failed"
recreate table new_ids (id bigint not null primary key);
commit;
set term ^ ;
execute block as
  declare i integer = 0;
begin
  while (i < 2000) do begin
    insert into new_ids values ((:i * 10 - 10000) * 922337203685477 + 12345);
    i = i + 1;
  end
end^
set term ; ^
commit;
SQL
  new_members=$(printf 'set heading off;\nselect id from new_ids where %s;\n' "$in" | keyed_embedded | fb_values)
  printf 'insert into sample_rows select id, 99, %s from new_ids;\ncommit;\n' "'y'" | keyed_embedded \
    || die "the insert failed"
  printf "update sample_rows set pad = lpad('', 1500, 'z');\ncommit;\n" | keyed_embedded \
    || die "the update failed"
  got=$(sample_ids "where $in plan (sample_rows natural)")
  if [ "$got" = "$(printf '%s\n%s\n' "$first" "$new_members" | sed '/^$/d' | sort -n)" ]; then
    printf 'ok   after 2000 rows inserted and every row moved by other attachments: the %d old members and the new rows'"'"' own %d\n' \
      "$count" "$(printf '%s\n' "$new_members" | sed '/^$/d' | wc -l)"
  else
    printf 'FAIL after the inserts and the moves the members changed\n'
    failed=1
  fi
  nested=$(printf 'set heading off;\nselect count(*) from sample_rows where InSample(42, id, 0.05) and not %s;\nselect count(*) from sample_rows where InSample(42, id, 0.05);\n' "$in" \
    | keyed_embedded | fb_values | fb_words)
  if [[ $nested =~ ^0\ ([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] && [ "${BASH_REMATCH[1]}" -lt "$count" ]; then
    printf 'ok   nested: every one of the %s rows of the 5%% sample is in the 10%% one\n' "${BASH_REMATCH[1]}"
  else
    printf 'FAIL nested samples: 5%% rows outside the 10%% sample, 5%% rows: %s\n' "$nested"
    failed=1
  fi
  return "$failed"
}

# Four attachments at once, each numbering its quarter of n rows by
# SeededRowsE (row_num from first_row + 1) and inserting PermuteAt of the
# row number into the primary key: every key of 0 .. n - 1 once.
cmd_unique() {
  local n=20000 part=5000 j pids=() failed=0 out
  printf 'delete from unique_keys;\ncommit;\n' | keyed_embedded || die "cannot empty unique_keys"
  for j in 0 1 2 3; do
    printf 'insert into unique_keys select PermuteAt(77, row_num - 1, %d), row_num from SeededRowsE(77, %d, %d, 0, 0, 0);\ncommit;\n' \
      "$n" $((j * part)) "$part" | keyed_embedded > /dev/null &
    pids+=($!)
  done
  for j in "${pids[@]}"; do wait "$j" || failed=1; done
  [ "$failed" -eq 0 ] || { echo "FAIL an attachment's insert failed"; return 1; }
  out=$(printf 'set heading off;\nselect count(*), count(distinct k), min(k), max(k), min(row_num), max(row_num) from unique_keys;\n' \
    | keyed_embedded | fb_values | fb_words)
  fb_check "four attachments insert PermuteAt(77, row_num - 1, $n) of their partitions: the keys 0 .. $((n - 1)), each once" \
    "$n $n 0 $((n - 1)) 1 $n" "$out"
}

[ $# -eq 2 ] || die "usage: keyed.sh database|known|cases|errors|samples|unique BUILD"
command=$1
build=$2
keyed_db=$build/udr/keyed.fdb
fb_load_embedded "$build"
case $command in
  database) cmd_database ;;
  known) cmd_known ;;
  cases) cmd_cases ;;
  errors) cmd_errors ;;
  samples) cmd_samples ;;
  unique) cmd_unique ;;
  *) die "unknown command $command" ;;
esac
