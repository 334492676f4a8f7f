#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016,SC2119  # SQL names such as rdb$database are not shell expansions; wrappers take no arguments
# What users pay inside Firebird for rows of random values, through each
# way of making them, in one run, on each Firebird host of the tests
# (tools/firebird/hosts.conf) asked for:
#
#   SELECT  1,000,000 rows of a number and a 5..9-letter string, counted in
#           the engine (count(n), count(s) over a derived table: count(*)
#           would let the engine skip the calls), made by
#             the UDR procedure RandomRowsE(1000000, 0, 5, 10),
#             the UDR scalar calls GetRandom(0), RandomStrE(5, 10),
#             the legacy calls of quarvel.so (not on fb6, whose engine
#             cannot run them), and pure SQL with RAND();
#           each net of the floor of 1,000,000 constant rows of the same
#           shape (the same cross join selecting constants); and the same
#           procedure asked for empty strings, which is what a UDR
#           procedure's row costs the engine without the module's work.
#   INSERT  the same 1,000,000 rows into a table, against inserting
#           1,000,000 constant rows of the same shape.
#   SERVER  one and CLIENTS attachments at once on a private SuperServer,
#           each taking 1,000,000 procedure rows or 1,000,000 GetRandom(0)
#           calls: rows (calls) per second in total, over the span from the
#           first client's start to the last one's end, read from the
#           engine's clock.
#   SEEDED  the seeded rows SeededRowsE(1, 0, 1000000, 0, 5, 10) against
#           RandomRowsE's, their skip of 1,000,000 rows (SeededRowsE(1,
#           1000000, 1, ...)) against fetching them, and 1,000,000 calls of
#           GetRandomAt(42, id, 0) against GetRandom(0) (and GetRandomAt
#           with constant arguments, what the column costs), each timed
#           pair_repeats times per round, alternated, the fastest kept (the
#           goals are a few per cent); on the server, 1 and
#           CLIENTS attachments taking the seeded rows and the constant rows
#           of a trivial UDR procedure of the benchmark's own (ConstantRows,
#           bench/firebird/floor_udr.cpp), the engine's floor for many
#           clients; and once, a data set of CLIENTS x 1,000,000 seeded rows
#           made by one attachment and by CLIENTS attachments at once, one
#           partition each, checksummed in the engine.
#   KEYED   1,000,000 calls each of PermuteAt(42, id, 1000000),
#           InSample(42, id, 5e-1) and GetRandomNormalAt(42, id, 0e0, 1e0)
#           (double literals, the declared type, as GetRandomAt's 0 is an
#           INTEGER: no conversion per call) against GetRandomAt(42, id,
#           0), timed as the SEEDED pairs; and
#           once, a unique-key data set of 10,000,000 rows (PermuteAt of
#           SeededRowsE's row numbers, with its strings) made by one
#           attachment and by CLIENTS at once, one partition each, its keys
#           counted and summed in the engine (every key once: the sum is
#           n (n - 1) / 2).
#   STRACE  (when strace is installed) the system calls per call of the
#           legacy GetRandom, the UDR GetRandom and the procedure's rows,
#           counted by strace -c -f on the embedded isql.
#
# The cases alternate within each round, so that a change in the machine's
# load touches all of them alike; every time comes from the engine's clock
# in a new connection after an untimed warm-up. The raw timings go to
# DIR/timings.tsv (host, round, measure, case, value), and
# bench/firebird_tables.py turns them into the tables: the ratios of each
# round, summarised as median and spread (min - max) over rounds. The hosts
# run one after another, each with its own roots, databases and server,
# and each prints its own tables under a line naming the host and its
# engine's version.
#
#   bench/firebird/rows.sh [--host HOST]... [DIR]
#                                    DIR keeps the roots, databases and
#                                    timings (made anew: fb3's in DIR, the
#                                    others' in DIR/hosts/HOST); otherwise a
#                                    temporary folder
#   --host HOST, QUARVEL_BENCH_HOSTS="fb3 fb4 fb5 fb6"
#                                    the hosts, in this order (default fb3):
#                                    fb3 the system's Firebird 3.0; fb4
#                                    Debian 13's 4.0 in a Debian root (needs
#                                    root and mmdebstrap; the build tree's
#                                    hosts/fb4-rootfs is reused when
#                                    complete); fb5 and fb6 the trees
#                                    QUARVEL_FIREBIRD5_TREE and
#                                    QUARVEL_FIREBIRD6_TREE (default: the
#                                    .tar.xz files in ../shared/hosts)
#   QUARVEL_BUILD_DIR=DIR            build tree with quarvel.so and
#                                    libquarvel_udr.so (default: build/dev)
#   QUARVEL_BENCH_ROUNDS=N           rounds (default 5)
#   QUARVEL_BENCH_SIDE=N             rows = N * N (default 1000)
#   QUARVEL_BENCH_CLIENTS=N          concurrent attachments (default 16)
#   QUARVEL_BENCH_SECTIONS=keyed     only the KEYED measures (and the
#                                    GetRandomAt calls they are against);
#                                    default all
#   QUARVEL_BENCH_KEYS=N             the unique-key data set's rows
#                                    (default 10000000)
#
# A benchmark, not a test: it reports; its exit status says only whether it
# could measure (on every host asked for). The goals it prints are checked
# on this run's ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUARVEL_BUILD_DIR:-$root/build/dev}
rounds=${QUARVEL_BENCH_ROUNDS:-5}
side=${QUARVEL_BENCH_SIDE:-1000}
clients=${QUARVEL_BENCH_CLIENTS:-16}
sections=${QUARVEL_BENCH_SECTIONS:-all}
keys=${QUARVEL_BENCH_KEYS:-10000000}
case $sections in all | keyed) ;; *) echo "rows.sh: QUARVEL_BENCH_SECTIONS is all or keyed" >&2; exit 2 ;; esac
rows=$((side * side))
fixture=$root/tools/firebird/fixture.sh
# shellcheck source=tools/firebird/lib.sh
source "$root/tools/firebird/lib.sh"

step() { printf '\n== %s\n' "$*" >&2; }
die() { echo "rows.sh: $*" >&2; exit 1; }
usage() { sed -n '3,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

# --- one host -------------------------------------------------------------------

# Sets up HOST in its work folder WORK: the host, its embedded root with
# both modules, the databases (legacy.fdb where the host runs legacy
# functions, udr.fdb, server.fdb) and its private server.
setup_host() {
  step "$host: private Firebird roots and databases in $work"
  mkdir -p "$work"
  if [ "$host" != fb3 ]; then
    # The build tree's Debian root, when complete, serves instead of a new one.
    if [ -f "$build/hosts/$host-rootfs/.complete" ] && [ ! -e "$work/../$host-rootfs" ]; then
      ln -s "$build/hosts/$host-rootfs" "$work/../$host-rootfs"
    fi
    bash "$fixture" host "$work" "$build/generated" "$host" > /dev/null
  fi
  bash "$fixture" embedded "$work" "$build/quarvel.so" "$build/libquarvel_udr.so" > /dev/null
  fb_load_embedded "$work"
  # The floor procedure's module beside quarvel's, in the UDR folder that
  # the embedded engine and the server share.
  install -m 644 "$build/bench/libquarvel_bench_floor.so" "$QUARVEL_FB_UDR_DIR/"
  legacy_db=$work/legacy.fdb udr_db=$work/udr.fdb server_db=$work/server.fdb
  if fb_has legacy; then make_database "$legacy_db" legacy; fi
  make_database "$udr_db" udr
  # Made by the embedded engine before the server starts, opened by the
  # server only: the two engines never share the file.
  make_database "$server_db" udr
  step "$host: private SuperServer"
  bash "$fixture" server-start "$work" > /dev/null
  fb_load_server "$work"
  QUARVEL_FB_SERVER_DSN=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$server_db
}

# Creates database DB with the functions of INTERFACE, the table the
# joined rows come from (THOUSAND, side rows) and the table the inserts fill.
make_database() {
  local db=$1
  fb_new_database "$db" "$2" > /dev/null
  if [ "$2" = udr ]; then
    FB_DATABASE=$db fb_isql_embedded -i "$root/bench/firebird/floor.sql"
  fi
  printf 'create table thousand (i integer);\ncreate table t (n double precision, s varchar(255) character set none);\ncommit;\nset term ^ ;\nexecute block as declare i integer = 0; begin while (i < %d) do begin insert into thousand values (:i); i = i + 1; end end^\nset term ; ^\ncommit;\n' \
    "$side" | FB_DATABASE=$db fb_isql_embedded
}

join='thousand a cross join thousand b'
letters="'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'"
# A 5..9-letter string in pure SQL: nine letters drawn with RAND(), cut to a
# length drawn with RAND().
sql_letter="substring($letters from 1 + cast(floor(rand() * 52) as integer) for 1)"
sql_string="left($(for _ in 1 2 3 4 5 6 7 8 9; do printf '%s || ' "$sql_letter"; done | sed 's/ || $//'), 5 + cast(floor(rand() * 5) as integer))"

# The row sources of the host: name | database | FROM-clause text giving
# columns n, s (ROWS stands for the row count); and the sources inserted.
set_sources() {
  sources=(
    "constants|$udr_db|(select cast(a.i as double precision) as n, cast('abcdefg' as varchar(9)) as s from $join)"
    "procedure floor|$udr_db|(select num as n, str as s from RandomRowsE(ROWS, 1, 0, 0))"
    "procedure|$udr_db|(select num as n, str as s from RandomRowsE(ROWS, 0, 5, 10))"
    "UDR scalar|$udr_db|(select GetRandom(0) as n, RandomStrE(5, 10) as s from $join)"
  )
  insert_sources=("constants" "procedure" "UDR scalar")
  if fb_has legacy; then
    sources+=("legacy|$legacy_db|(select GetRandom(0) as n, RandomStrE(5, 10) as s from $join)")
    insert_sources+=("legacy")
  fi
  sources+=("SQL RAND()|$udr_db|(select rand() as n, $sql_string as s from $join)")
  insert_sources+=("SQL RAND()")
  # The pairs whose ratios are goals of a few per cent: the seeded rows and
  # their skip against RandomRowsE, the keyed values against the shared
  # generator's (with a constant string column, which the count needs).
  # measure_rounds times them apart from the others.
  pair_sources=(
    "procedure|$udr_db|(select num as n, str as s from RandomRowsE(ROWS, 0, 5, 10))"
    "seeded|$udr_db|(select num as n, str as s from SeededRowsE(1, 0, ROWS, 0, 5, 10))"
    "seeded skip|$udr_db|(select num as n, str as s from SeededRowsE(1, ROWS, 1, 0, 5, 10))"
    "GetRandom calls|$udr_db|(select GetRandom(0) as n, 'x' as s from $join)"
    "GetRandomAt calls|$udr_db|(select GetRandomAt(42, b.i, 0) as n, 'x' as s from $join)"
    "GetRandomAt constants|$udr_db|(select GetRandomAt(42, 7, 0) as n, 'x' as s from $join)"
  )
  # The keyed routines against GetRandomAt, with the same arguments where
  # they have them, the others literals of their declared types.
  keyed_sources=(
    "PermuteAt calls|$udr_db|(select PermuteAt(42, b.i, 1000000) as n, 'x' as s from $join)"
    "InSample calls|$udr_db|(select InSample(42, b.i, 5e-1) as n, 'x' as s from $join)"
    "GetRandomNormalAt calls|$udr_db|(select GetRandomNormalAt(42, b.i, 0e0, 1e0) as n, 'x' as s from $join)"
  )
  if [ "$sections" = keyed ]; then
    sources=()
    insert_sources=()
    pair_sources=("${pair_sources[4]}")
  fi
  pair_sources+=("${keyed_sources[@]}")
}
# Each round times the pairs this many times over, alternated, and keeps
# each case's fastest time: a ratio of a few per cent is lost in the swings
# of a busy machine's load between two single timings.
pair_repeats=5

# Prints the milliseconds that STATEMENT takes in database DB, timed by the
# engine in a new embedded connection, after an untimed WARMUP statement
# (which loads the modules). PRELUDE runs first (an insert's table anew).
time_statement() {
  local db=$1 warmup=$2 statement=$3 prelude=${4:-}
  FB_DATABASE=$db fb_isql_embedded <<SQL | fb_values
set heading off;
$prelude
set term ^ ;
execute block returns (ms integer) as
  declare c1 bigint;
  declare c2 bigint;
  declare t0 timestamp;
begin
  $warmup
  t0 = cast('NOW' as timestamp);
  $statement
  ms = datediff(millisecond from t0 to cast('NOW' as timestamp));
  suspend;
end^
set term ; ^
commit;
SQL
}

# Prints the milliseconds of the SELECT or INSERT (KIND) of source NAME.
time_case() {
  local kind=$1 name=$2 c db from warm ms
  for c in "${sources[@]}" "${pair_sources[@]}"; do [ "${c%%|*}" != "$name" ] || break; done
  IFS='|' read -r _ db from <<< "$c"
  warm="select count(n), count(s) from (select first 1000 n, s from ${from//ROWS/1000}) into :c1, :c2;"
  from=${from//ROWS/$rows}
  if [ "$kind" = select ]; then
    ms=$(time_statement "$db" "$warm" "select count(n), count(s) from $from into :c1, :c2;")
  else
    ms=$(time_statement "$db" "$warm" "insert into t (n, s) select n, s from $from;" \
      'recreate table t (n double precision, s varchar(255) character set none); commit;')
  fi
  [[ $ms =~ ^[0-9]+$ ]] || die "no timing for $kind $name: $ms"
  printf '%s\n' "$ms"
}

# Concurrent clients on the private server: each loads the module (WARMUP),
# waits for the common start time START on the engine's clock (milliseconds
# since 2000-01-01), so that no client's connection falls into another's
# timing, and prints its start and end around STATEMENT.
engine_ms="datediff(millisecond from timestamp '2000-01-01 00:00:00' to cast('NOW' as timestamp))"
client_block() {
  cat <<SQL
set heading off;
set term ^ ;
execute block returns (t0 bigint, t1 bigint) as
  declare c1 bigint;
  declare c2 bigint;
begin
  $1
  while ($engine_ms < $3) do c1 = 0;
  t0 = $engine_ms;
  $2
  t1 = $engine_ms;
  suspend;
end^
set term ; ^
SQL
}
server_cases=(
  "procedure rows|select count(num), count(str) from RandomRowsE(1000, 0, 5, 10) into :c1, :c2;|select count(num), count(str) from RandomRowsE(ROWS, 0, 5, 10) into :c1, :c2;"
  "UDR GetRandom calls|select count(n) from (select GetRandom(0) as n from thousand) into :c1;|select count(n) from (select GetRandom(0) as n from $join) into :c1;"
  "seeded rows|select count(num), count(str) from SeededRowsE(1, 0, 1000, 0, 5, 10) into :c1, :c2;|select count(num), count(str) from SeededRowsE(1, 0, ROWS, 0, 5, 10) into :c1, :c2;"
  "constant rows|select count(num), count(str) from ConstantRows(1000) into :c1, :c2;|select count(num), count(str) from ConstantRows(ROWS) into :c1, :c2;"
)

# Prints the total rows per second of N clients running server case NAME
# over the span from the first client's start to the last one's end.
time_server() {
  local n=$1 name=$2 c warm statement out start
  for c in "${server_cases[@]}"; do [ "${c%%|*}" != "$name" ] || break; done
  IFS='|' read -r _ warm statement <<< "$c"
  statement=${statement//ROWS/$rows}
  out=$(mktemp -d "$dir/clients.XXXXXX")
  # Time enough for every client to connect and warm up first.
  start=$(printf 'set heading off;\nselect %s + %d from rdb$database;\n' "$engine_ms" $((1000 + 100 * n)) \
    | fb_isql_server | fb_values)
  # shellcheck disable=SC2317 # run by fb_run_clients
  client() { client_block "$warm" "$statement" "$start" | fb_isql_server | fb_values; }
  fb_run_clients "$n" "$out" client || die "a server client failed"
  python3 -c '
import sys
spans = [tuple(map(int, line.split())) for f in sys.argv[2:] for line in open(f) if len(line.split()) == 2]
if not spans: sys.exit(1)
# The clock counts milliseconds.
span = max(max(t for _, t in spans) - min(t for t, _ in spans), 1)
print(round(int(sys.argv[1]) / (span / 1000)))' "$((n * rows))" "$out"/* \
    || die "no timing for $n clients of $name: $(cat "$out"/*)"
  rm -rf "$out"
}

# A data set of N partitions of `rows` seeded rows each, made once by one
# attachment (every row) and once by N attachments at once (partition i
# from first_row i * rows), each attachment counting its rows and summing a
# hash of each row (its number, its number's 32 bits, its string) in the
# engine. Records the wall time of each way, from the first start to the
# last end on the engine's clock, and the row counts and sums: the N
# partitions' must add up to the one run's.
# With KIND keyed, the unique-key data set instead: each row's key
# PermuteAt(7, row_num - 1, TOTAL) beside its string, the keys counted and
# summed.
dataset_statement() {
  if [ "${3:-}" = keyed ]; then
    printf 'select count(*), sum(k) from (select PermuteAt(7, row_num - 1, %s) as k, str from SeededRowsE(7, %s, %s, 0, 5, 10)) into :c1, :c2;' \
      "$4" "$1" "$2"
    return
  fi
  printf 'select count(*), sum(mod(hash(row_num || %s || cast(num * 4294967296 as bigint) || %s || str), 1000000007)) from SeededRowsE(7, %s, %s, 0, 5, 10) into :c1, :c2;' \
    "' '" "' '" "$1" "$2"
}
dataset_block() {
  cat <<SQL
set heading off;
set term ^ ;
execute block returns (t0 bigint, t1 bigint, n bigint, h bigint) as
  declare c1 bigint;
  declare c2 bigint;
begin
  select count(*) from SeededRowsE(7, $1, 1000, 0, 5, 10) into :c1;
  while ($engine_ms < $3) do c1 = 0;
  t0 = $engine_ms;
  $2
  t1 = $engine_ms;
  n = c1;
  h = c2;
  suspend;
end^
set term ; ^
SQL
}
# measure_dataset N [keyed]: the seeded data set of N x rows rows, or with
# keyed the unique-key data set of `keys` rows in N partitions, recorded
# under the measures dataset_* or keyed_dataset_*.
measure_dataset() {
  local n=$1 kind=${2:-} out start i part=$rows total prefix=''
  if [ "$kind" = keyed ]; then
    part=$((keys / n)) prefix=keyed_
    total=$((part * n))
    step "$host: a unique-key data set of $total rows, by one attachment and by $n at once"
  else
    total=$((n * rows))
    step "$host: a data set of $n x $rows seeded rows, by one attachment and by $n at once"
  fi
  out=$(mktemp -d "$dir/dataset.XXXXXX")
  start=$(printf 'set heading off;\nselect %s + 1000 from rdb$database;\n' "$engine_ms" | fb_isql_server | fb_values)
  dataset_block 0 "$(dataset_statement 0 "$total" "$kind" "$total")" "$start" | fb_isql_server | fb_values | fb_words > "$out/one" \
    || die "the one-attachment data set failed"
  start=$(printf 'set heading off;\nselect %s + %d from rdb$database;\n' "$engine_ms" $((1000 + 100 * n)) \
    | fb_isql_server | fb_values)
  local pids=() pid failed=0
  for ((i = 0; i < n; i++)); do
    dataset_block $((i * part)) "$(dataset_statement $((i * part)) "$part" "$kind" "$total")" "$start" \
      | fb_isql_server | fb_values | fb_words > "$out/part$i" &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ "$failed" -eq 0 ] || die "a data set partition failed: $(cat "$out"/part*)"
  python3 -c '
import sys
one = list(map(int, open(sys.argv[1]).read().split()))
parts = [list(map(int, open(f).read().split())) for f in sys.argv[2:]]
if len(one) != 4 or any(len(p) != 4 for p in parts): sys.exit(1)
span = max(p[1] for p in parts) - min(p[0] for p in parts)
print(one[1] - one[0], span, one[2], sum(p[2] for p in parts), one[3], sum(p[3] for p in parts))' \
    "$out/one" "$out"/part* > "$out/summary" || die "no data set figures: $(cat "$out"/*)"
  local one_ms many_ms one_rows many_rows one_sum many_sum
  read -r one_ms many_ms one_rows many_rows one_sum many_sum < "$out/summary"
  record 0 "${prefix}dataset_ms" one "$one_ms"
  record 0 "${prefix}dataset_ms" partitions "$many_ms"
  record 0 "${prefix}dataset_rows" one "$one_rows"
  record 0 "${prefix}dataset_rows" partitions "$many_rows"
  record 0 "${prefix}dataset_sum" one "$one_sum"
  record 0 "${prefix}dataset_sum" partitions "$many_sum"
  rm -rf "$out"
}

# Appends one measurement to the host's timings.
record() { printf '%s\t%s\t%s\t%s\t%s\n' "$host" "$@" >> "$timings"; }

# The rounds: every case once per round, alternated within it.
measure_rounds() {
  local round c name ms n rate repeat
  step "$host: $rounds rounds of $rows rows per case, cases alternated within each round"
  for ((round = 1; round <= rounds; round++)); do
    for c in "${sources[@]}"; do
      name=${c%%|*}
      ms=$(time_case select "$name")
      record "$round" select_ms "$name" "$ms"
      printf '  round %d  SELECT %-16s %7s ms\n' "$round" "$name" "$ms" >&2
    done
    local -A fastest=()
    for ((repeat = 1; repeat <= pair_repeats; repeat++)); do
      for c in "${pair_sources[@]}"; do
        name=${c%%|*}
        ms=$(time_case select "$name")
        if [ -z "${fastest[$name]:-}" ] || [ "$ms" -lt "${fastest[$name]}" ]; then fastest[$name]=$ms; fi
        printf '  round %d  SELECT %-16s %7s ms (pair %d)\n' "$round" "$name" "$ms" "$repeat" >&2
      done
    done
    for c in "${pair_sources[@]}"; do
      name=${c%%|*}
      record "$round" pair_ms "$name" "${fastest[$name]}"
    done
    for name in "${insert_sources[@]}"; do
      ms=$(time_case insert "$name")
      record "$round" insert_ms "$name" "$ms"
      printf '  round %d  INSERT %-16s %7s ms\n' "$round" "$name" "$ms" >&2
    done
    [ "$sections" = all ] || continue
    for n in 1 "$clients"; do
      for c in "${server_cases[@]}"; do
        name=${c%%|*}
        rate=$(time_server "$n" "$name")
        record "$round" "server$n" "$name" "$rate"
        printf '  round %d  %2d client(s) %-20s %10s per s\n' "$round" "$n" "$name" "$rate" >&2
      done
    done
  done
}

# Records the system calls of one isql process counting FROM's n in DB
# (strace -c -f, with the host's wrapper, counted in every case alike) as
# case LABEL: in total, rt_sigprocmask, rt_sigaction.
count_syscalls() {
  local label=$1 db=$2 from=$3 log total mask action
  log=$(mktemp "$work/strace.XXXXXX")
  printf 'set heading off;\nselect count(n) from %s;\n' "$from" > "$log.sql"
  fb_host_commands "$QUARVEL_FB_ROOT"
  FIREBIRD=$QUARVEL_FB_ROOT FIREBIRD_LOCK=$QUARVEL_FB_LOCK timeout -s KILL "$FB_TIMEOUT" \
    strace -c -f -o "$log" "${FB_WRAP[@]}" "${FB_ISQL[@]}" -q -b -u SYSDBA -ch UTF8 -i "$log.sql" "$db" > /dev/null
  # strace's summary: the calls in the fourth column, the name in the last.
  read -r total mask action < <(awk '$NF == "total" { t = $4 } $NF == "rt_sigprocmask" { m = $4 }
    $NF == "rt_sigaction" { a = $4 } END { printf "%d %d %d\n", t, m, a }' "$log")
  record 1 syscalls_all "$label" "$total"
  record 1 syscalls_rt_sigprocmask "$label" "$mask"
  record 1 syscalls_rt_sigaction "$label" "$action"
  rm -f "$log" "$log.sql"
}

# System calls per call, counted by strace on the embedded engine: the same
# count of up to 100,000 rows through each kind of call and through
# constants, in one isql process each.
measure_syscalls() {
  local few_side few
  command -v strace > /dev/null || return 0
  step "$host: system calls per call (strace -c -f)"
  few_side=$((side < 100 ? side : 100))
  sample=$((side * few_side))
  few="thousand a cross join (select first $few_side i from thousand) b"
  count_syscalls constants "$udr_db" "(select cast(a.i as double precision) as n from $few)"
  if fb_has legacy; then
    count_syscalls "legacy GetRandom(0)" "$legacy_db" "(select GetRandom(0) as n from $few)"
  fi
  count_syscalls "UDR GetRandom(0)" "$udr_db" "(select GetRandom(0) as n from $few)"
  count_syscalls "procedure row" "$udr_db" "(select num as n from RandomRowsE($sample, 0, 5, 10))"
}

# The benchmark on HOST in its work folder WORK (the layer's BUILD). Runs
# in a subshell of its own, so that one host's settings never reach the
# next one's; its timings go to WORK/timings.tsv, its tables to standard
# output.
bench_host() {
  host=$1 work=$2
  FB_TIMEOUT=900
  trap 'bash "$fixture" server-stop "$work" > /dev/null 2>&1 || true' EXIT
  timings=$work/timings.tsv
  setup_host
  set_sources
  # The machine's state, printed with the results: other work on it during
  # the run lowers the concurrent figures first.
  record 0 info load_before "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  sample=0
  measure_rounds
  [ "$sections" = keyed ] || measure_dataset "$clients"
  measure_dataset "$clients" keyed
  record 0 info load_after "$(cut -d' ' -f1-3 /proc/loadavg)"
  [ "$sections" = keyed ] || measure_syscalls
  record 0 info engine "$(cat "$work/firebird/engine-version.txt")"
  local key
  for key in rows clients rounds sample sections; do record 0 info "$key" "${!key}"; done
  { printf 'host\tround\tmeasure\tcase\tvalue\n'; cat "$timings"; } > "$timings.tmp"
  mv "$timings.tmp" "$timings"
  python3 "$root/bench/firebird_tables.py" "$timings"
}

# --- the run ----------------------------------------------------------------------

read -r -a hosts <<< "${QUARVEL_BENCH_HOSTS:-fb3}"
host_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --host) [ $# -ge 2 ] || usage; host_options+=("$2"); shift 2 ;;
    --host=*) host_options+=("${1#--host=}"); shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ ${#host_options[@]} -eq 0 ] || hosts=("${host_options[@]}")
if [ $# -gt 1 ] || [ ${#hosts[@]} -eq 0 ]; then usage; fi
for host in "${hosts[@]}"; do
  { fb_host_describe "$host" 2> /dev/null && fb_has udr; } \
    || die "unknown host $host, or one without UDR (tools/firebird/hosts.conf)"
done
for f in quarvel.so libquarvel_udr.so bench/libquarvel_bench_floor.so; do
  [ -f "$build/$f" ] || die "no $build/$f: build the project first (QUARVEL_BUILD_DIR names the tree)"
done
build=$(cd "$build" && pwd)

fb_work_folder dir quarvel-rows-bench "${1:-}"

failed=()
printf 'host\tround\tmeasure\tcase\tvalue\n' > "$dir/timings.all.tmp"
for host in "${hosts[@]}"; do
  work=$dir
  [ "$host" = fb3 ] || work=$dir/hosts/$host
  rm -f "$work/timings.tsv"
  # One host that cannot be measured does not stop the others. The
  # subshell is not a condition (where bash would ignore set -e in it).
  set +e
  ( set -e; bench_host "$host" "$work" )
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    tail -n +2 "$work/timings.tsv" >> "$dir/timings.all.tmp"
  else
    failed+=("$host")
  fi
done
mv "$dir/timings.all.tmp" "$dir/timings.tsv"
[ $# -eq 0 ] || printf '\nraw timings: %s\n' "$dir/timings.tsv"
[ ${#failed[@]} -eq 0 ] || die "could not measure on: ${failed[*]}"
