#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016,SC2119  # SQL names such as rdb$database are not shell expansions; wrappers take no arguments
# The seeded rows procedures SeededRows and SeededRowsE and the keyed
# GetRandomAt inside a real Firebird engine, on the rows procedures'
# database BUILD/udr/rows.fdb (rows.sh database makes it, with the long and
# the refused declarations of rows-declarations.sql):
#
#   seeded.sh same BUILD        from first_row 0, a seed's rows are those of
#                               SetRandSeed(seed) then RandomRows, row by
#                               row, bytes included; the shared generator is
#                               where it was before them
#   seeded.sh partitions BUILD  four calls from first_row 0, k, 2k and 3k, in
#                               four attachments, make one call of 4k rows
#   seeded.sh keyed BUILD       every line of tests/keyed_values.txt through
#                               GetRandomAt, the shared generator untouched
#   seeded.sh edges BUILD       seeded-cases.txt; then calls at the skip limit
#                               return their first row (times reported, not
#                               asserted)
#   seeded.sh server BUILD DSN PASSWORD_FILE CLIENTS ROWS
#                               while CLIENTS attachments of a private
#                               server's database DSN reseed and draw from
#                               the shared generator in a loop, CLIENTS
#                               others take the same ROWS rows of
#                               SeededRowsE: each gets exactly what one
#                               attachment got alone, hash for hash
#
# BUILD is the host's work folder. The refused calls are in
# rows-bad-arguments.txt (rows.sh errors). "server" moves the server's
# shared generator: the caller holds the server's resource lock.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
# shellcheck source=tests/udr/rows-lib.sh
source "$here/rows-lib.sh"

die() { echo "seeded.sh: $*" >&2; exit 1; }

# What the engine's clock says, in milliseconds.
engine_ms="cast(datediff(millisecond from timestamp '2000-01-01 00:00:00' to cast('NOW' as timestamp)) as bigint)"

# Prints the lines of OUT between the line MARK and the next line that is
# a mark (a single capital letter).
section() { printf '%s\n' "$1" | awk -v m="$2" '/^[A-Z]$/ { on = ($0 == m); next } on'; }

# Cases: seed | rows | range | min | max | seeded procedure | RandomRows procedure | width.
# Both alphabets; lengths below, across and at 16, with discards; a fixed
# length; one case of strings of 32,000 or more; seeds at the edges of the
# integer range.
same_cases=(
  "0|50|0|0|10|SeededRowsE|RandomRowsE|255"
  "12345|40|100|14|20|SeededRowsE|RandomRowsE|255"
  "-1|30|1|16|17|SeededRowsE|RandomRowsE|255"
  "2147483647|30|-1|0|256|SeededRows|RandomRows|255"
  "-2147483648|30|7|10|10|SeededRows|RandomRows|255"
  "99|3|0|32000|32766|SeededRowsELong|RandomRowsELong|32765"
)

# In one engine process: SetRandSeed(seed) and RandomRows' rows; then, after
# SetRandSeed(555), the seeded rows from first_row 0 and the state after
# them, which must be the state right after SetRandSeed(555).
cmd_same() {
  local failed=0 c seed rows range min max seeded random width cols out a b state
  for c in "${same_cases[@]}"; do
    IFS='|' read -r seed rows range min max seeded random width <<< "$c"
    cols=$(row_columns "$range" "$width")
    out=$( { printf 'set heading off;\nselect SetRandSeed(%s) from rdb$database;\n' "$seed"
             printf "select 'R' from rdb\$database;\nselect %s from %s(%s, %s, %s, %s);\n" \
               "$cols" "$random" "$rows" "$range" "$min" "$max"
             printf "select 'Q' from rdb\$database;\nselect SetRandSeed(555) from rdb\$database;\n"
             printf "select 'S' from rdb\$database;\nselect %s from %s(%s, 0, %s, %s, %s, %s);\n" \
               "$cols" "$seeded" "$seed" "$rows" "$range" "$min" "$max"
             printf "select 'T' from rdb\$database;\n%s\n" "$next_state"
             printf 'select SetRandSeed(555) from rdb$database;\n%s\n' "$next_state"; } \
           | rows_embedded 2>&1 | squeeze) \
      || { printf 'FAIL %s\n%s\n' "$c" "$out" | cut -c1-300 | head -20 || true; failed=1; continue; }
    a=$(section "$out" R)
    b=$(section "$out" S)
    state=$(section "$out" T | fb_words)
    if [ "$(printf '%s\n' "$b" | wc -l)" -ne "$rows" ] || [ "$a" != "$b" ]; then
      printf 'FAIL %s: %d rows\n' "$c" "$(printf '%s\n' "$b" | wc -l)"
      diff <(printf '%s\n' "$a") <(printf '%s\n' "$b") | cut -c1-300 | head -20 || true
      failed=1
    elif ! [[ $state =~ ^([0-9]+)\ 555\ ([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ]; then
      printf 'FAIL %s: the shared state after the seeded rows, then after SetRandSeed(555) alone: %s\n' \
        "$c" "$state"
      failed=1
    else
      printf 'ok   %s(%s, 0, %s, %s, %s, %s) gives the rows of SetRandSeed(%s) then %s(%s, ...), byte for byte, and leaves the shared state alone\n' \
        "$seeded" "$seed" "$rows" "$range" "$min" "$max" "$seed" "$random" "$rows"
    fi
  done
  return "$failed"
}

# Cases: seed | k | range | min | max | procedure | width. Short variable
# rows, rows of 10 to 19 bytes, long letter rows that need refills.
partition_cases=(
  "2026|250|0|0|40|SeededRowsE|255"
  "-5|100|1000|10|20|SeededRows|255"
  "31337|4|0|1000|3000|SeededRowsELong|32765"
)

cmd_partitions() {
  local failed=0 c seed k range min max procedure width cols one parts first
  for c in "${partition_cases[@]}"; do
    IFS='|' read -r seed k range min max procedure width <<< "$c"
    cols=$(row_columns "$range" "$width")
    one=$(printf 'set heading off;\nselect %s from %s(%s, 0, %s, %s, %s, %s);\n' \
      "$cols" "$procedure" "$seed" $((4 * k)) "$range" "$min" "$max" | rows_embedded | squeeze)
    parts=$(for first in 0 "$k" $((2 * k)) $((3 * k)); do
      printf 'set heading off;\nselect %s from %s(%s, %s, %s, %s, %s, %s);\n' \
        "$cols" "$procedure" "$seed" "$first" "$k" "$range" "$min" "$max" | rows_embedded | squeeze
    done)
    if [ "$(printf '%s\n' "$one" | wc -l)" -ne $((4 * k)) ] || [ "$one" != "$parts" ]; then
      printf 'FAIL %s: one call and four partitions differ\n' "$c"
      diff <(printf '%s\n' "$one") <(printf '%s\n' "$parts") | cut -c1-300 | head -20 || true
      failed=1
    else
      printf 'ok   %s(%s, first_row, %s, ...) from first_row 0, %s, %s and %s in four attachments: the %s rows of one call\n' \
        "$procedure" "$seed" "$k" "$k" $((2 * k)) $((3 * k)) $((4 * k))
    fi
  done
  return "$failed"
}

# Every line of tests/keyed_values.txt, in one engine process between
# SetRandSeed(0) and the first GetRandom(100), which must still be 0.
cmd_keyed() {
  local table=$here/../keyed_values.txt name seed n range value
  while IFS='|' read -r name seed n range value; do
    name=$(fb_words <<< "$name") seed=$(fb_words <<< "$seed") n=$(fb_words <<< "$n")
    range=$(fb_words <<< "$range") value=$(fb_words <<< "$value")
    case $name in '#'* | '') continue ;; esac
    if [[ $value == */2^32 ]]; then
      printf '%s\tselect cast(GetRandomAt(%s, %s, %s) * 4294967296 as bigint) from rdb$database;\t%s\n' \
        "$name: GetRandomAt($seed, $n, $range)" "$seed" "$n" "$range" "${value%/2^32}"
    else
      printf '%s\tselect cast(GetRandomAt(%s, %s, %s) as bigint) from rdb$database;\t%s\n' \
        "$name: GetRandomAt($seed, $n, $range)" "$seed" "$n" "$range" "$value"
    fi
  done < "$table" | fb_run_untouched rows_embedded GetRandomAt
}

# One call at the skip limit of rows.h for its lengths (2147483648 / (64 +
# the longest string) rows): it returns its first row; the time it takes is
# printed, not checked.
at_limit() {
  local procedure=$1 min=$2 max=$3 first=$4 out
  out=$(cat <<SQL | rows_embedded 2>&1 | fb_values | fb_words
set heading off;
set term ^ ;
execute block returns (row_num bigint, len integer, ms integer) as
  declare t0 timestamp;
begin
  t0 = cast('NOW' as timestamp);
  select row_num, char_length(str) from $procedure(1, $first, 1, 0, $min, $max) into row_num, len;
  ms = datediff(millisecond from t0 to cast('NOW' as timestamp));
  suspend;
end^
set term ; ^
SQL
)
  if [[ $out =~ ^$((first + 1))\ ([0-9]+)\ ([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -ge "$min" ] \
      && [ "${BASH_REMATCH[1]}" -lt "$max" ]; then
    printf 'ok   %s(1, %s, 1, 0, %s, %s), at the skip limit, returns row %s (%s ms: reported, not checked)\n' \
      "$procedure" "$first" "$min" "$max" $((first + 1)) "${BASH_REMATCH[2]}"
  else
    printf 'FAIL %s(1, %s, 1, 0, %s, %s) at the skip limit: %s\n' "$procedure" "$first" "$min" "$max" "$out"
    return 1
  fi
}

cmd_edges() {
  local failed=0
  fb_run_cases rows_embedded "$here/seeded-cases.txt" || failed=1
  at_limit SeededRowsE 5 10 29417584 || failed=1
  at_limit SeededRowsELong 32764 32765 65416 || failed=1
  return "$failed"
}

# While CLIENTS attachments reseed and draw from the server's shared
# generator in a loop, CLIENTS others run the same SeededRowsE call: each of
# them must print exactly the rows of a quiet run of that call, and every
# disturber must have been drawing from before the first of them started
# until after the last one ended (by the engine's clock).
cmd_server() {
  local clients=$3 rows=$4 seed=20261219 first=1000000 out i n quiet failed=0 pids=()
  QUARVEL_FB_SERVER_DSN=$1 QUARVEL_FB_PASSWORD_FILE=$2
  out=$(mktemp -d)
  attach() { fb_isql_server | fb_values; }
  # The disturbers stop when the sequence quarvel_seeded_stop leaves 0 (a
  # sequence is seen at once by every transaction), or after two minutes.
  stop_disturbers() {
    printf 'set heading off;\nselect gen_id(quarvel_seeded_stop, 1) from rdb$database;\n' | attach > /dev/null || true
    [ ${#pids[@]} -eq 0 ] || wait "${pids[@]}" || true
    pids=()
  }
  trap 'stop_disturbers; rm -rf "$out"' RETURN
  printf 'recreate sequence quarvel_seeded_started;\nrecreate sequence quarvel_seeded_stop;\ncommit;\n' \
    | attach || die "cannot make the disturbers' sequences"

  seeded_client() {
    printf 'set heading off;\nselect %s from rdb$database;\nselect %s from SeededRowsE(%s, %s, %s, 0, 5, 10);\nselect %s from rdb$database;\n' \
      "$engine_ms" "$(row_columns 0 255)" "$seed" "$first" "$rows" "$engine_ms" | fb_isql_server | squeeze
  }
  # Rows only, without the clock's lines around them.
  rows_of() { sed '1d;$d' "$1"; }
  seeded_client > "$out/quiet" || die "the quiet run failed"
  quiet=$(rows_of "$out/quiet" | sha256sum)
  n=$(rows_of "$out/quiet" | wc -l)
  fb_check "a quiet run of SeededRowsE($seed, $first, $rows, 0, 5, 10) gives $rows rows" "$rows" "$n" || return 1

  disturber() {
    cat <<SQL | attach
set heading off;
set term ^ ;
execute block returns (t0 bigint, t1 bigint, calls integer) as
  declare x double precision;
  declare s integer;
begin
  calls = 0;
  s = gen_id(quarvel_seeded_started, 1);
  t0 = $engine_ms;
  while (gen_id(quarvel_seeded_stop, 0) = 0 and $engine_ms < t0 + 120000) do
  begin
    s = SetRandSeed(calls);
    x = GetRandom(100);
    calls = calls + 1;
  end
  t1 = $engine_ms;
  suspend;
end^
set term ; ^
SQL
  }
  for ((i = 0; i < clients; i++)); do
    disturber > "$out/disturber$i" &
    pids+=("$!")
  done
  for ((i = 0; i < 300; i++)); do
    n=$(printf 'set heading off;\nselect gen_id(quarvel_seeded_started, 0) from rdb$database;\n' | attach)
    [ "$n" -lt "$clients" ] || break
    sleep 0.1
  done
  [ "$n" -ge "$clients" ] || die "only $n of $clients disturbers started"
  mkdir "$out/seeded"
  fb_run_clients "$clients" "$out/seeded" seeded_client || { echo "FAIL a seeded client did not finish"; return 1; }
  stop_disturbers

  local client hashes=0 starts=() ends=() d0=() d1=() calls=0 t0 t1 c
  for client in "$out"/seeded/client*; do
    [ "$(rows_of "$client" | sha256sum)" = "$quiet" ] && hashes=$((hashes + 1))
    starts+=("$(head -n 1 "$client")") ends+=("$(tail -n 1 "$client")")
  done
  for ((i = 0; i < clients; i++)); do
    read -r t0 t1 c < <(fb_words < "$out/disturber$i") || true
    d0+=("${t0:-0}") d1+=("${t1:-0}") calls=$((calls + ${c:-0}))
    [ "${c:-0}" -gt 0 ] || { echo "FAIL disturber $i drew nothing: $(cat "$out/disturber$i")"; failed=1; }
  done
  fb_check "$clients seeded clients, during $clients disturbers' SetRandSeed and GetRandom, each got the quiet run's rows" \
    "$clients" "$hashes" || failed=1
  # Every disturber drew from before the first seeded client's start to
  # after the last one's end.
  local latest_start earliest_end first_start last_end
  latest_start=$(printf '%s\n' "${d0[@]}" | sort -n | tail -n 1)
  earliest_end=$(printf '%s\n' "${d1[@]}" | sort -n | head -n 1)
  first_start=$(printf '%s\n' "${starts[@]}" | sort -n | head -n 1)
  last_end=$(printf '%s\n' "${ends[@]}" | sort -n | tail -n 1)
  if [ "$latest_start" -le "$first_start" ] && [ "$earliest_end" -ge "$last_end" ]; then
    printf 'ok   all %d disturbers drew throughout the seeded clients'"'"' %d ms (%d SetRandSeed and GetRandom pairs in all)\n' \
      "$clients" $((last_end - first_start)) "$calls"
  else
    printf 'FAIL the disturbers did not cover the seeded clients: disturbers from %s to %s, seeded clients from %s to %s\n' \
      "$latest_start" "$earliest_end" "$first_start" "$last_end"
    failed=1
  fi
  return "$failed"
}

[ $# -ge 2 ] || die "usage: seeded.sh same|partitions|keyed|edges|server BUILD ..."
command=$1
build=$2
rows_db=$build/udr/rows.fdb
fb_load_embedded "$build"
case $command in
  same) cmd_same ;;
  partitions) cmd_partitions ;;
  keyed) cmd_keyed ;;
  edges) cmd_edges ;;
  server) cmd_server "${@:3}" ;;
  *) die "unknown command $command" ;;
esac
