#!/usr/bin/env bash
# What one call costs inside Firebird 3, through each interface, in one run:
# 1,000,000 rows (a 1000 x 1000 cross join, aggregated in the engine so that
# no row travels to the client) for each expression below, each in its own
# embedded connection, best of three rounds. Prints the time per row, the
# net cost per call (minus the baseline expression's) and the ratios that
# the UDR module and the legacy module are held to.
#
#   bench/firebird/bench.sh [DIR]   DIR keeps the private root and databases
#                                   (made anew); otherwise a temporary folder
#   QUARVEL_BUILD_DIR=DIR           build tree to use (default: build/)
#
# A benchmark, not a test: it reports, and its exit status says only
# whether it could measure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUARVEL_BUILD_DIR:-$root/build}
readonly passes=3
readonly side=1000            # rows = side * side
readonly udr_target=0.35      # UDR GetRandom net cost <= 0.35 x legacy
readonly legacy_target=1.10   # legacy GetRandom net cost <= 1.10 x IB_UDF_rand
readonly system_udf_dir=/usr/lib/x86_64-linux-gnu/firebird/3.0/UDF

step() { printf '\n== %s\n' "$*" >&2; }

[ $# -le 1 ] || { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

step "dependencies and build ($build)"
bash "$root/scripts/deps.sh" build firebird
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" -j "$(nproc)" --target quarvel quarvel_udr > /dev/null

if [ $# -eq 1 ]; then
  dir=$1
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi

step "private Firebird root and databases in $dir"
bash "$root/scripts/firebird-root.sh" "$dir/root" --udf "$dir/udf" --udr "$dir/udr"
# Copies, not links: the engine refuses modules that are symbolic links.
install -m 644 "$build/quarvel.so" "$dir/udf/quarvel.so"
install -m 644 "$system_udf_dir/ib_udf.so" "$dir/udf/ib_udf.so"
install -m 644 "$build/libquarvel_udr.so" "$dir/udr/"

# shellcheck source=tests/firebird/fb.sh
source "$root/tests/firebird/fb.sh"
FB_TIMEOUT=600
QUARVEL_FB_ROOT=$dir/root
QUARVEL_FB_LOCK=$dir/root/lock

# IB_UDF_rand as the host's own ib_udf.sql declares it (commented out there,
# since Firebird has a built-in RAND), under the name IB_UDF_rand.
ib_udf_rand=$(sed -n '/^DECLARE EXTERNAL FUNCTION rand$/,/MODULE_NAME/p' "$system_udf_dir/ib_udf.sql" \
  | sed -e 's/FUNCTION rand$/FUNCTION IB_UDF_rand/' -e 's| \*/$||')
[ -n "$ib_udf_rand" ] || { echo "bench.sh: no rand in $system_udf_dir/ib_udf.sql" >&2; exit 1; }

# Creates database DB with the table the rows come from and runs the
# declaration scripts given after it.
make_database() {
  local db=$1 script
  shift
  rm -f "$db"
  printf 'create database %s;\ncreate table thousand (i integer);\ncommit;\n' \
    "$(fb_sql_string "$db")" | FB_DATABASE='' fb_isql_embedded
  printf 'set term ^ ;\nexecute block as declare i integer = 0; begin while (i < %d) do begin insert into thousand values (:i); i = i + 1; end end^\nset term ; ^\ncommit;\n' \
    "$side" | FB_DATABASE=$db fb_isql_embedded
  for script in "$@"; do
    FB_DATABASE=$db fb_isql_embedded -i "$script" > /dev/null
  done
}

legacy_db=$dir/legacy.fdb
udr_db=$dir/udr.fdb
make_database "$legacy_db" "$root/sql/quarvel-udf.sql" <(printf '%s\ncommit;\n' "$ib_udf_rand")
make_database "$udr_db" "$root/sql/quarvel-udr.sql"

# Prints the milliseconds that one pass over side * side rows of max(EXPR)
# takes in database DB, timed inside the engine, in a new embedded
# connection. A first, untimed pass over 1000 rows loads the module.
time_expression() {
  local db=$1 expr=$2
  FB_DATABASE=$db fb_isql_embedded <<SQL | fb_values
set heading off;
set term ^ ;
execute block returns (ms integer) as
  declare t0 timestamp;
  declare v varchar(300);
begin
  select max($expr) from thousand a cross join (select first 1 i from thousand) b into :v;
  t0 = cast('NOW' as timestamp);
  select max($expr) from thousand a cross join thousand b into :v;
  ms = datediff(millisecond from t0 to cast('NOW' as timestamp));
  suspend;
end^
set term ; ^
SQL
}

# label | database | expression
cases=(
  "baseline a.i + b.i|$legacy_db|a.i + b.i"
  "built-in RAND()|$legacy_db|rand()"
  "ib_udf IB_UDF_rand()|$legacy_db|IB_UDF_rand()"
  "legacy GetRandom(100)|$legacy_db|GetRandom(100)"
  "UDR GetRandom(100)|$udr_db|GetRandom(100)"
  "legacy RandomStr(5, 10)|$legacy_db|RandomStr(5, 10)"
  "UDR RandomStr(5, 10)|$udr_db|RandomStr(5, 10)"
  "legacy RandomStrE(5, 10)|$legacy_db|RandomStrE(5, 10)"
  "UDR RandomStrE(5, 10)|$udr_db|RandomStrE(5, 10)"
)

step "timing $((side * side)) rows per expression, best of $passes rounds"
# Round after round over all expressions, so that a change in the machine's
# load during the run touches every expression alike; the best round counts.
declare -A best=()
for ((round = 1; round <= passes; round++)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r label db expr <<< "$c"
    ms=$(time_expression "$db" "$expr")
    [[ $ms =~ ^[0-9]+$ ]] || { echo "bench.sh: no timing for $label: $ms" >&2; exit 1; }
    if [ -z "${best[$label]:-}" ] || [ "$ms" -lt "${best[$label]}" ]; then
      best[$label]=$ms
    fi
    printf '  round %d  %-26s %6s ms\n' "$round" "$label" "$ms" >&2
  done
done
results=$(for c in "${cases[@]}"; do
  label=${c%%|*}
  printf '%s|%s\n' "$label" "${best[$label]}"
done)

printf '%s\n' "$results" | awk -F'|' -v rows=$((side * side)) \
  -v udr_target="$udr_target" -v legacy_target="$legacy_target" '
  { label[NR] = $1; us[NR] = $2 * 1000 / rows; by[$1] = NR }
  END {
    printf "\n%-26s %12s %14s\n", "1,000,000 rows of max(...)", "us per row", "net us/call"
    for (i = 1; i <= NR; i++) {
      net[i] = us[i] - us[1]
      if (i == 1) printf "%-26s %12.3f %14s\n", label[i], us[i], "-"
      else printf "%-26s %12.3f %14.3f\n", label[i], us[i], net[i]
    }
    printf "\nratios of net cost per call\n"
    ratio("UDR GetRandom(100)", "legacy GetRandom(100)", udr_target)
    ratio("legacy GetRandom(100)", "ib_udf IB_UDF_rand()", legacy_target)
    ratio("UDR RandomStr(5, 10)", "legacy RandomStr(5, 10)", 0)
    ratio("UDR RandomStrE(5, 10)", "legacy RandomStrE(5, 10)", 0)
  }
  function ratio(a, b, target,   r) {
    if (net[by[b]] <= 0) { printf "  %s / %s: not measurable\n", a, b; return }
    r = net[by[a]] / net[by[b]]
    if (target > 0)
      printf "  %-22s / %-24s %5.2f  (target <= %.2f: %s)\n", a, b, r, target, r <= target ? "met" : "missed"
    else
      printf "  %-22s / %-24s %5.2f\n", a, b, r
  }'
