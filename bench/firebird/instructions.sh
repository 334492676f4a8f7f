#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016  # SQL names such as rdb$database are not shell expansions
# Instructions per row or call inside Firebird, counted by valgrind's
# callgrind in the embedded engine: a count that a busy machine does not
# change, where the times of bench/firebird/rows.sh swing by tens of per
# cent between two runs of the same statement. Each case runs in two isql
# processes, one counting ROWS rows (or calls) and one counting ROWS / 100;
# the difference over the rows between them is the cost of one row, start-up
# and warm-up cancelled. Of that, the instructions inside libquarvel_udr.so
# itself are shown apart: the rest is the engine's.
#
#   bench/firebird/instructions.sh [--host HOST] [DIR]
#       HOST: fb3 (default), fb5 or fb6 (the hosts whose programs run
#       outside a chroot); DIR keeps the engine root and the database
#       (default: a temporary folder, removed afterwards)
#   QUARVEL_BUILD_DIR=DIR            build tree (default: build/dev)
#   QUARVEL_INSTRUCTION_ROWS=N       rows or calls per case (default 100000,
#                                    a multiple of 100000)
#
# Needs valgrind (scripts/deps.sh callgrind). A measurement, not a test: it
# asserts nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUARVEL_BUILD_DIR:-$root/build/dev}
rows=${QUARVEL_INSTRUCTION_ROWS:-100000}
host=fb3
fixture=$root/tools/firebird/fixture.sh
# shellcheck source=tools/firebird/lib.sh
source "$root/tools/firebird/lib.sh"

die() { echo "instructions.sh: $*" >&2; exit 1; }

if [ "${1:-}" = --host ]; then
  [ $# -ge 2 ] || die "--host needs a host"
  host=$2
  shift 2
fi
command -v valgrind > /dev/null || die "valgrind is missing: scripts/deps.sh callgrind"
command -v callgrind_annotate > /dev/null || die "callgrind_annotate is missing: scripts/deps.sh callgrind"
{ fb_host_describe "$host" && fb_has udr; } || die "unknown host $host, or one without UDR"
[ "$FBH_kind" != chroot ] || die "$host runs its programs under chroot, where valgrind is not"
if [ $((rows % 100000)) -ne 0 ] || [ "$rows" -le 0 ]; then
  die "QUARVEL_INSTRUCTION_ROWS must be a multiple of 100000"
fi
for f in quarvel.so libquarvel_udr.so; do
  [ -f "$build/$f" ] || die "no $build/$f: build the project first (QUARVEL_BUILD_DIR names the tree)"
done
build=$(cd "$build" && pwd)

work=''  # fb_work_folder sets it
fb_work_folder work quarvel-instructions "${1:-}"
[ "$host" = fb3 ] || bash "$fixture" host "$work" "$build/generated" "$host" > /dev/null
bash "$fixture" embedded "$work" "$build/quarvel.so" "$build/libquarvel_udr.so" > /dev/null
fb_load_embedded "$work"
db=$work/instructions.fdb
fb_new_database "$db" udr > /dev/null
printf 'create table thousand (i integer);\ncommit;\nset term ^ ;\nexecute block as declare i integer = 0; begin while (i < 1000) do begin insert into thousand values (:i); i = i + 1; end end^\nset term ; ^\ncommit;\n' \
  | FB_DATABASE=$db fb_isql_embedded

# Cases: label | statement, where N is the row count and K = N / 1000 the
# rows of the cross join's second table.
cases=(
  "RandomRowsE(N, 0, 5, 10), per row|select count(num), count(str) from RandomRowsE(N, 0, 5, 10)"
  "SeededRowsE(1, 0, N, 0, 5, 10), per row|select count(num), count(str) from SeededRowsE(1, 0, N, 0, 5, 10)"
  "GetRandom(0), per call|select count(n) from (select GetRandom(0) as n from thousand a cross join (select first K i from thousand) b)"
  "GetRandom(b.i), per call|select count(n) from (select GetRandom(b.i) as n from thousand a cross join (select first K i from thousand) b)"
  "GetRandomAt(42, 7, 0), per call|select count(n) from (select GetRandomAt(42, 7, 0) as n from thousand a cross join (select first K i from thousand) b)"
  "GetRandomAt(42, b.i, 0), per call|select count(n) from (select GetRandomAt(42, b.i, 0) as n from thousand a cross join (select first K i from thousand) b)"
)

# Prints the instructions of one isql process running SQL in total and in
# libquarvel_udr.so.
count() {
  local sql=$work/case.sql out=$work/callgrind.out
  printf 'set heading off;\n%s;\n' "$1" > "$sql"
  fb_host_commands "$QUARVEL_FB_ROOT"
  FIREBIRD=$QUARVEL_FB_ROOT FIREBIRD_LOCK=$QUARVEL_FB_LOCK timeout -s KILL 900 "${FB_WRAP[@]}" \
    valgrind --tool=callgrind --callgrind-out-file="$out" \
    "${FB_ISQL[@]}" -q -b -u SYSDBA -ch UTF8 -i "$sql" "$db" > /dev/null 2> "$work/valgrind.log" \
    || die "valgrind failed: $(tail -5 "$work/valgrind.log")"
  # Every function's own count, one per line, with its object at the end.
  callgrind_annotate --threshold=100 --inclusive=no --show-percs=no "$out" 2> /dev/null \
    | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
           /libquarvel_udr\.so\]$/ { gsub(",", "", $1); module += $1 }
           END { printf "%d %d\n", total, module }'
}

echo "$host: Firebird $(cat "$work/firebird/engine-version.txt"), embedded; valgrind --tool=callgrind"
printf '\nInstructions per row or call: (the count at %d - the count at %d) / %d\n' \
  "$rows" $((rows / 100)) $((rows - rows / 100))
printf '  %-44s %12s %12s\n' "case" "in all" "in module"
per=()
for c in "${cases[@]}"; do
  label=${c%%|*} statement=${c#*|}
  fill() { local s=${statement//N/$1}; printf '%s' "${s//K/$(($1 / 1000))}"; }
  read -r many_total many_module < <(count "$(fill "$rows")")
  read -r few_total few_module < <(count "$(fill $((rows / 100)))")
  label=${label//N/$rows}
  per+=("$(python3 -c 'import sys; a = list(map(int, sys.argv[1:]))
print((a[1] - a[3]) / a[0])' $((rows - rows / 100)) "$many_total" "$many_module" "$few_total" "$few_module")")
  python3 -c 'import sys; a = list(map(int, sys.argv[2:])); n = a[0]
print("  %-44s %12.1f %12.1f" % (sys.argv[1], (a[1] - a[3]) / n, (a[2] - a[4]) / n))' \
    "$label" $((rows - rows / 100)) "$many_total" "$many_module" "$few_total" "$few_module"
done
# The ratios of the in-host benchmark's goals, in instructions.
python3 -c 'import sys; a = list(map(float, sys.argv[1:]))
print("\n  %-44s %12.3f" % ("SeededRowsE / RandomRowsE, per row", a[1] / a[0]))
print("  %-44s %12.3f" % ("GetRandomAt(42, b.i, 0) / GetRandom(0)", a[5] / a[2]))' "${per[@]}"
