#!/usr/bin/env bash
# shellcheck disable=SC2016,SC2119  # SQL names such as rdb$database are not shell expansions; wrappers take no arguments
# What users pay inside Firebird for rows of random values, through each
# way of making them, in one run, on each Firebird host of the tests
# (tests/firebird/hosts.cmake) asked for:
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
#   STRACE  (when strace is installed) the system calls per call of the
#           legacy GetRandom, the UDR GetRandom and the procedure's rows,
#           counted by strace -c -f on the embedded isql.
#
# The cases alternate within each round, so that a change in the machine's
# load touches all of them alike; every time comes from the engine's clock
# in a new connection after an untimed warm-up. The tables give the ratios
# of each round, summarised as median and spread (min - max) over rounds.
# The hosts run one after another, each with its own roots, databases and
# server, and each prints its own tables under a line naming the host and
# its engine's version.
#
#   bench/firebird/rows.sh [--host HOST]... [DIR]
#                                    DIR keeps the roots and databases (made
#                                    anew: fb3's in DIR, the others' in
#                                    DIR/hosts/HOST); otherwise a temporary
#                                    folder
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
rows=$((side * side))
tree_fb5=${QUARVEL_FIREBIRD5_TREE:-$root/../shared/hosts/firebird-5.0.4-linux-x64.tar.xz}
tree_fb6=${QUARVEL_FIREBIRD6_TREE:-$root/../shared/hosts/firebird-6.0.0.2123-dev-linux-x64.tar.xz}

step() { printf '\n== %s\n' "$*" >&2; }
die() { echo "rows.sh: $*" >&2; exit 1; }
usage() { sed -n '3,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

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
  case $host in
    fb3|fb4|fb5|fb6) ;;
    *) die "unknown host $host (fb3, fb4, fb5 or fb6)" ;;
  esac
done
for f in quarvel.so libquarvel_udr.so; do
  [ -f "$build/$f" ] || die "no $build/$f: build the project first (QUARVEL_BUILD_DIR names the tree)"
done
build=$(cd "$build" && pwd)

if [ $# -eq 1 ]; then
  mkdir -p "$1"
  dir=$(cd "$1" && pwd)
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-rows-bench.XXXXXX")
  # shellcheck disable=SC2064 # the folder is fixed now
  trap "rm -rf '$dir'" EXIT
fi
# shellcheck source=tests/firebird/fb.sh
source "$root/tests/firebird/fb.sh"

# The benchmark on HOST, in its work folder WORK (the fixtures' BUILD).
# Runs in a subshell of its own, so that one host's settings never reach
# the next one's.
bench_host() {
host=$1 work=$2
FB_TIMEOUT=900
trap 'bash "$root/tests/firebird/fixture.sh" server-stop "$work" > /dev/null 2>&1 || true' EXIT

step "$host: private Firebird roots and databases in $work"
mkdir -p "$work"
if [ "$host" != fb3 ]; then
  # The build tree's Debian root, when complete, serves instead of a new one.
  if [ "$host" = fb4 ] && [ -f "$build/hosts/fb4-rootfs/.complete" ] && [ ! -e "$work/../fb4-rootfs" ]; then
    ln -s "$build/hosts/fb4-rootfs" "$work/../fb4-rootfs"
  fi
  tree=''
  case $host in fb5) tree=$tree_fb5 ;; fb6) tree=$tree_fb6 ;; esac
  bash "$root/tests/firebird/fixture.sh" host "$work" "$root" "$build/generated" "$host" "$tree" > /dev/null
fi
bash "$root/tests/firebird/fixture.sh" embedded "$work" "$root" \
  "$build/quarvel.so" "$build/libquarvel_udr.so" > /dev/null
fb_load_embedded "$work"
legacy=${QUARVEL_FB_LEGACY:-yes}

# Creates database DB with the table the joined rows come from (THOUSAND,
# side rows) and the table the inserts fill, and runs the scripts given
# after it.
make_database() {
  local db=$1 script
  shift
  rm -f "$db"
  fb_create_database "$db"
  printf 'create table thousand (i integer);\ncreate table t (n double precision, s varchar(255) character set none);\ncommit;\nset term ^ ;\nexecute block as declare i integer = 0; begin while (i < %d) do begin insert into thousand values (:i); i = i + 1; end end^\nset term ; ^\ncommit;\n' \
    "$side" | FB_DATABASE=$db fb_isql_embedded
  for script in "$@"; do
    FB_DATABASE=$db fb_isql_embedded -i "$script" > /dev/null
  done
}
legacy_db=$work/legacy.fdb
udr_db=$work/udr.fdb
server_db=$work/server.fdb
[ "$legacy" = no ] || make_database "$legacy_db" "$root/sql/quarvel-udf.sql"
make_database "$udr_db" "$root/sql/quarvel-udr.sql"
# Made by the embedded engine before the server starts, opened by the
# server only: the two engines never share the file.
make_database "$server_db" "$root/sql/quarvel-udr.sql"

join='thousand a cross join thousand b'
letters="'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'"
# A 5..9-letter string in pure SQL: nine letters drawn with RAND(), cut to a
# length drawn with RAND().
sql_letter="substring($letters from 1 + cast(floor(rand() * 52) as integer) for 1)"
sql_string="left($(for _ in 1 2 3 4 5 6 7 8 9; do printf '%s || ' "$sql_letter"; done | sed 's/ || $//'), 5 + cast(floor(rand() * 5) as integer))"

# The row sources: name | database | FROM-clause text giving columns n, s.
sources=(
  "constants|$udr_db|(select cast(a.i as double precision) as n, cast('abcdefg' as varchar(9)) as s from $join)"
  "procedure floor|$udr_db|(select num as n, str as s from RandomRowsE(ROWS, 1, 0, 0))"
  "procedure|$udr_db|(select num as n, str as s from RandomRowsE(ROWS, 0, 5, 10))"
  "UDR scalar|$udr_db|(select GetRandom(0) as n, RandomStrE(5, 10) as s from $join)"
  "legacy|$legacy_db|(select GetRandom(0) as n, RandomStrE(5, 10) as s from $join)"
  "SQL RAND()|$udr_db|(select rand() as n, $sql_string as s from $join)"
)
insert_sources=("constants" "procedure" "UDR scalar" "legacy" "SQL RAND()")
if [ "$legacy" = no ]; then
  for i in "${!sources[@]}"; do [[ ${sources[i]} == legacy\|* ]] && unset 'sources[i]'; done
  insert_sources=("constants" "procedure" "UDR scalar" "SQL RAND()")
fi

# Prints the milliseconds that STATEMENT takes in database DB, timed by the
# engine in a new embedded connection, after an untimed WARMUP statement
# (which loads the modules). For an insert, table T is made anew first.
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

# The SELECT or INSERT statement for source NAME, and its warm-up.
source_of() {
  local name=$1 c
  for c in "${sources[@]}"; do
    if [ "${c%%|*}" = "$name" ]; then
      printf '%s\n' "$c"
      return
    fi
  done
  die "no source $name"
}
time_case() {
  local kind=$1 name=$2 db from warm ms
  IFS='|' read -r _ db from <<< "$(source_of "$name")"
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
  "procedure rows|select count(num), count(str) from RandomRowsE(1000, 0, 5, 10) into :c1, :c2;|select count(num), count(str) from RandomRowsE($rows, 0, 5, 10) into :c1, :c2;"
  "UDR GetRandom calls|select count(n) from (select GetRandom(0) as n from thousand) into :c1;|select count(n) from (select GetRandom(0) as n from $join) into :c1;"
)
# Prints the total rows per second of N clients running server case NAME.
time_server() {
  local n=$1 name=$2 warm statement out start
  IFS='|' read -r _ warm statement <<< "$(for c in "${server_cases[@]}"; do [ "${c%%|*}" = "$name" ] && printf '%s\n' "$c"; done)"
  out=$(mktemp -d "$dir/clients.XXXXXX")
  # Time enough for every client to connect and warm up first.
  start=$(printf 'set heading off;\nselect %s + %d from rdb$database;\n' "$engine_ms" $((1000 + 100 * n)) \
    | fb_isql_server | fb_values)
  client() { client_block "$warm" "$statement" "$start" | fb_isql_server | fb_values; }
  fb_run_clients "$n" "$out" client || die "a server client failed"
  cat "$out"/* | awk -v total=$((n * rows)) '
    NF == 2 { if (min == "" || $1 < min) min = $1; if ($2 > max) max = $2; k++ }
    END { if (k == 0) exit 1; span = max - min; if (span < 1) span = 1  # the clock counts milliseconds
          printf "%.0f\n", total / (span / 1000) }' \
    || die "no timing for $n clients of $name: $(cat "$out"/*)"
  rm -rf "$out"
}

step "$host: private SuperServer"
bash "$root/tests/firebird/fixture.sh" server-start "$work" "$root" > /dev/null
fb_load_server "$work"
QUARVEL_FB_SERVER_DSN=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$server_db

# The machine's state, printed with the results: other work on it during
# the run lowers the concurrent figures first.
machine() { printf '%s CPUs, load average %s' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"; }
load_before=$(machine)
results=$dir/results.txt
: > "$results"
step "$host: $rounds rounds of $rows rows per case, cases alternated within each round"
for ((round = 1; round <= rounds; round++)); do
  for c in "${sources[@]}"; do
    name=${c%%|*}
    ms=$(time_case select "$name")
    printf 'select|%s|%d|%s\n' "$name" "$round" "$ms" >> "$results"
    printf '  round %d  SELECT %-16s %7s ms\n' "$round" "$name" "$ms" >&2
  done
  for name in "${insert_sources[@]}"; do
    ms=$(time_case insert "$name")
    printf 'insert|%s|%d|%s\n' "$name" "$round" "$ms" >> "$results"
    printf '  round %d  INSERT %-16s %7s ms\n' "$round" "$name" "$ms" >&2
  done
  for n in 1 "$clients"; do
    for c in "${server_cases[@]}"; do
      name=${c%%|*}
      rate=$(time_server "$n" "$name")
      printf 'server%s|%s|%d|%s\n' "$n" "$name" "$round" "$rate" >> "$results"
      printf '  round %d  %2d client(s) %-20s %10s per s\n' "$round" "$n" "$name" "$rate" >&2
    done
  done
done

printf '\n%s: Firebird %s (embedded and SuperServer)\n' "$host" "$(cat "$work/firebird/engine-version.txt")"
printf 'machine: %s before the rounds, %s after\n' "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
# The tables: per-round ratios, summarised as median [min - max].
awk -F'|' -v rows="$rows" -v rounds="$rounds" -v clients="$clients" -v legacy="$legacy" '
  { v[$1, $2, $3] = $4 }
  function sort(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  }
  # Prints label and the median [min - max] of the ratios r[1..rounds].
  function summary(label, r, goal, cmp,   n, i, s, med, verdict) {
    n = 0
    for (i = 1; i <= rounds; i++) if (i in r) s[++n] = r[i]
    if (n == 0) { printf "  %-52s not measurable\n", label; return }
    sort(s, n)
    med = (n % 2) ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
    verdict = ""
    if (cmp == "<=") verdict = sprintf("  goal <= %.1f: %s", goal, s[n] <= goal ? "met in every round" : (med <= goal ? "met by the median" : "missed"))
    if (cmp == ">=") verdict = sprintf("  goal >= %.1f: %s", goal, s[1] >= goal ? "met in every round" : (med >= goal ? "met by the median" : "missed"))
    printf "  %-52s %7.2f  [%.2f - %.2f]%s\n", label, med, s[1], s[n], verdict
  }
  function us(kind, name, i) { return v[kind, name, i] * 1000 / rows }
  END {
    printf "\n%d rounds; ratios per round, shown as median [min - max]\n", rounds
    printf "\nSELECT of %d rows of (number, 5..9-letter string), us per row, median of rounds\n", rows
    nn = split(legacy == "no" ? "constants|procedure floor|procedure|UDR scalar|SQL RAND()" : "constants|procedure floor|procedure|UDR scalar|legacy|SQL RAND()", names, "|")
    for (k = 1; k <= nn; k++) {
      delete t; for (i = 1; i <= rounds; i++) t[i] = us("select", names[k], i)
      n = 0; for (i = 1; i <= rounds; i++) s2[++n] = t[i]; sort(s2, n)
      printf "  %-20s %8.3f\n", names[k], (n % 2) ? s2[(n + 1) / 2] : (s2[n / 2] + s2[n / 2 + 1]) / 2
    }
    n = 0; for (i = 1; i <= rounds; i++) s2[++n] = us("select", "procedure", i) - us("select", "procedure floor", i); sort(s2, n)
    printf "  %-20s %8.3f  (the draws and the string: the rest is the engine'\''s fetch)\n", "procedure - floor", (n % 2) ? s2[(n + 1) / 2] : (s2[n / 2] + s2[n / 2 + 1]) / 2
    printf "\nSELECT, net cost per row (minus the constant rows'\'' cost) against the procedure'\''s\n"
    no = split(legacy == "no" ? "UDR scalar|SQL RAND()" : "UDR scalar|legacy|SQL RAND()", others, "|")
    for (k = 1; k <= no; k++) {
      delete r
      for (i = 1; i <= rounds; i++) {
        p = us("select", "procedure", i) - us("select", "constants", i)
        o = us("select", others[k], i) - us("select", "constants", i)
        if (p > 0) r[i] = o / p
      }
      summary(others[k] " net / procedure net", r, 4, others[k] == "UDR scalar" ? ">=" : "")
    }
    printf "\nSELECT, whole statement against the procedure'\''s\n"
    for (k = 1; k <= no; k++) {
      delete r
      for (i = 1; i <= rounds; i++) r[i] = v["select", others[k], i] / v["select", "procedure", i]
      summary(others[k] " / procedure", r, 0, "")
    }
    printf "\nINSERT of %d rows, against inserting %d constant rows\n", rows, rows
    ni = split(legacy == "no" ? "procedure|UDR scalar|SQL RAND()" : "procedure|UDR scalar|legacy|SQL RAND()", ins, "|")
    for (k = 1; k <= ni; k++) {
      delete r
      for (i = 1; i <= rounds; i++) if (v["insert", "constants", i] > 0) r[i] = v["insert", ins[k], i] / v["insert", "constants", i]
      summary("INSERT " ins[k] " / INSERT constants", r, 1.3, ins[k] == "procedure" ? "<=" : "")
    }
    printf "\nPrivate SuperServer, %d rows or calls per client, total per second\n", rows
    split("procedure rows|UDR GetRandom calls", sc, "|")
    for (k = 1; k <= 2; k++) {
      n = 0; for (i = 1; i <= rounds; i++) s2[++n] = v["server1", sc[k], i]; sort(s2, n)
      m1 = (n % 2) ? s2[(n + 1) / 2] : (s2[n / 2] + s2[n / 2 + 1]) / 2
      n = 0; for (i = 1; i <= rounds; i++) s2[++n] = v["server" clients, sc[k], i]; sort(s2, n)
      m16 = (n % 2) ? s2[(n + 1) / 2] : (s2[n / 2] + s2[n / 2 + 1]) / 2
      printf "  %-20s  1 client %12.0f/s   %d clients %12.0f/s   (medians)\n", sc[k], m1, clients, m16
    }
    for (k = 1; k <= 2; k++) {
      delete r
      for (i = 1; i <= rounds; i++) r[i] = v["server" clients, sc[k], i] / v["server1", sc[k], i]
      summary(sc[k] ": " clients " clients / 1 client", r, 0, "")
    }
    delete r
    for (i = 1; i <= rounds; i++) r[i] = v["server" clients, "procedure rows", i] / v["server" clients, "UDR GetRandom calls", i]
    summary(clients " clients: procedure rows/s / GetRandom calls/s", r, 3, ">=")
  }' "$results"

# System calls per call, counted by strace on the embedded engine: the same
# 100,000-row count through each kind of call and through constants, in one
# isql process each (with the host's wrapper, counted in all four alike);
# the difference from constants, per row.
if command -v strace > /dev/null; then
  step "system calls per call (strace -c -f)"
  few_side=$((side < 100 ? side : 100))
  sample=$((side * few_side))
  # Prints the system calls of one isql process counting FROM's n in DB:
  # in total, rt_sigprocmask, rt_sigaction.
  count_syscalls() {
    local db=$1 from=$2 log
    log=$(mktemp "$work/strace.XXXXXX")
    printf 'set heading off;\nselect count(n) from %s;\n' "$from" > "$log.sql"
    fb_host_commands "$QUARVEL_FB_ROOT"
    FIREBIRD=$QUARVEL_FB_ROOT FIREBIRD_LOCK=$QUARVEL_FB_LOCK timeout -s KILL "$FB_TIMEOUT" \
      strace -c -f -o "$log" "${FB_WRAP[@]}" "${FB_ISQL[@]}" -q -b -u SYSDBA -ch UTF8 -i "$log.sql" "$db" > /dev/null
    # strace's summary: the calls in the fourth column, the name in the last.
    awk '$NF == "total" { t = $4 } $NF == "rt_sigprocmask" { m = $4 } $NF == "rt_sigaction" { a = $4 }
      END { printf "%d %d %d\n", t, m, a }' "$log"
    rm -f "$log" "$log.sql"
  }
  few="thousand a cross join (select first $few_side i from thousand) b"
  read -r base_total base_mask base_action <<< "$(count_syscalls "$udr_db" "(select cast(a.i as double precision) as n from $few)")"
  printf '\nSystem calls per row of %d, minus those of %d rows of constants (strace -c -f on the embedded isql)\n' "$sample" "$sample"
  printf '  %-22s %10s %16s %14s\n' "" "all" "rt_sigprocmask" "rt_sigaction"
  for c in "legacy GetRandom(0)|$legacy_db|(select GetRandom(0) as n from $few)" \
           "UDR GetRandom(0)|$udr_db|(select GetRandom(0) as n from $few)" \
           "procedure row|$udr_db|(select num as n from RandomRowsE($sample, 0, 5, 10))"; do
    IFS='|' read -r label db from <<< "$c"
    [ "$legacy" = yes ] || [ "$db" != "$legacy_db" ] || continue
    read -r total mask action <<< "$(count_syscalls "$db" "$from")"
    awk -v l="$label" -v n="$sample" -v t=$((total - base_total)) -v m=$((mask - base_mask)) \
      -v a=$((action - base_action)) 'BEGIN { printf "  %-22s %10.2f %16.2f %14.2f\n", l, t / n, m / n, a / n }'
  done
fi
}

failed=()
for host in "${hosts[@]}"; do
  work=$dir
  [ "$host" = fb3 ] || work=$dir/hosts/$host
  # One host that cannot be measured does not stop the others. The
  # subshell is not a condition (where bash would ignore set -e in it).
  set +e
  ( set -e; bench_host "$host" "$work" )
  status=$?
  set -e
  [ "$status" -eq 0 ] || failed+=("$host")
done
[ ${#failed[@]} -eq 0 ] || die "could not measure on: ${failed[*]}"
