#!/usr/bin/env bash
# Runs the demo as a user would and checks what it shows.
#
#   demo-test.sh SOURCE BUILD
#
# First into a folder of its own, where the known answers must appear;
# then with --shell and no folder, SQL typed on standard input, after which
# the temporary folder must be gone.
set -euo pipefail

source_dir=$1
build=$2
# shellcheck source=tests/firebird/fb.sh
source "$source_dir/tests/firebird/fb.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Runs the demo with ARGS on the modules of BUILD; squeezes each output line
# to single spaces so that column widths do not matter.
demo() {
  QUARVEL_BUILD_DIR=$build timeout -s KILL 500 bash "$source_dir/scripts/demo.sh" "$@" 2>&1 \
    | sed -e 's/[[:space:]]\{1,\}/ /g' -e 's/^ //' -e 's/ $//'
}

# Checks that LINE occurs COUNT times in the output OUT.
expect_line() {
  local out=$1 line=$2 count=$3
  fb_check "'$line' shown $count times" "$count" "$(grep -cxF -- "$line" <<< "$out" || true)"
}

out=$(demo "$work/demo") || { printf '%s\n' "$out"; echo "FAIL the demo failed"; exit 1; }
# Only the legacy functions' part counts: the UDR part may show the same.
legacy=$(sed -n '/^== the functions at work (scripts\/demo\/legacy.sql)$/,/^== /p' <<< "$out")
# The seeded sequence, shown twice; the fraction from seed -1; both strings
# from seed 0; the clock seeding.
for row in "1 0" "2 3" "3 86" "4 20" "5 27"; do
  expect_line "$legacy" "$row" 2 || failed=1
done
expect_line "$legacy" "GetRandom(0) 0.9686200609430671" 1 || failed=1
expect_line "$legacy" "RandomStrE(5, 10) BrLPg" 1 || failed=1
expect_line "$legacy" "RandomStr(5, 10) БцМСк" 1 || failed=1
expect_line "$legacy" "InitRandom() returns 0" 1 || failed=1
fb_check "three draws below 1000000 after the clock seeding" 3 \
  "$(sed -n '/GetRandom(1000000)/,$p' <<< "$legacy" | grep -cE '^[123] [0-9]{1,6}$' || true)" || failed=1
if [ ! -f "$work/demo/quarvel.fdb" ] || [ -L "$work/demo/udf/quarvel.so" ]; then
  echo "FAIL the demo folder lacks its database or module copy"
  failed=1
fi

out=$(printf '%s\n' 'set heading off;' \
  'select SetRandSeed(12345) from rdb$database;' \
  'select RandomStrE(3, 3) from rdb$database;' | demo --shell) \
  || { printf '%s\n' "$out"; echo "FAIL the demo's shell failed"; exit 1; }
expect_line "$out" "QEa" 1 || failed=1
tmp=$(sed -n 's/^== private Firebird root and database in //p' <<< "$out")
fb_check "the temporary folder is removed" "gone" "$( [ -n "$tmp" ] && [ ! -e "$tmp" ] && echo gone)" \
  || failed=1

[ "$failed" -eq 0 ] || { printf '%s\n' "$out"; exit 1; }
