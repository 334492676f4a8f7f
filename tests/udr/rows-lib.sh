# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2016,SC2034,SC2154  # SQL names such as rdb$database are not shell expansions; next_state is for the callers, rows_db theirs
# What rows.sh and seeded.sh share: their database and how a rows
# procedure's rows are printed so that two runs compare byte for byte.
# Source it after tools/firebird/lib.sh; the caller sets rows_db, the path
# of BUILD/udr/rows.fdb.

# Runs SQL on standard input in the embedded engine on rows.fdb.
rows_embedded() { FB_DATABASE=$rows_db fb_isql_embedded; }

# Squeezes runs of blanks inside each line to one, so that rows printed from
# differently declared columns (an INTEGER and a BIGINT ROW_NUM) compare
# alike.
squeeze() { fb_values | sed 's/[[:space:]][[:space:]]*/ /g'; }

# An SQL expression that gives the number column NUM exactly as a BIGINT:
# for range 0 the drawn fraction times 2^32, else the integer it is.
exact_number() {
  if [ "$2" -eq 0 ]; then
    printf 'cast(%s * 4294967296 as bigint)' "$1"
  else
    printf 'cast(%s as bigint)' "$1"
  fi
}

# A string column as its bytes (isql-fb prints OCTETS in hex); the length
# column next to it tells an empty string from a missing one.
octets() { printf 'cast(%s as varchar(%d) character set octets)' "$1" "$2"; }

# The columns a rows procedure's row is compared by, for RANGE and a STR of
# VARCHAR(WIDTH): its number, NUM exactly, the string's length and bytes.
row_columns() {
  printf 'row_num, %s, octet_length(str), %s' "$(exact_number num "$1")" "$(octets str "$2")"
}

# The shared generator's state, exactly: the next fraction's 32 bits.
next_state='select cast(GetRandom(0) * 4294967296 as bigint) from rdb$database;'
