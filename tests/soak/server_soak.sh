#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2154  # ka_* come from the generated known_answers.sh
# Server soak: many clients of the private SuperServer call the module at
# once for a bounded time, as a busy server does, and the server must come
# through unharmed.
#
#   server_soak.sh BUILD [--udr] [SECONDS]
#
# BUILD is the host's work folder (tools/firebird/README.md; the build tree
# for the system's Firebird 3.0).
# 16 clients draw without pause through GetRandom, RandomStr and RandomStrE
# at random valid arguments (string lengths within the declared 255), each
# result checked against its range, length and alphabet, while one more
# client keeps reseeding with SetRandSeed and InitRandom. With --udr, on a
# host that runs UDR, the clients alternate between the legacy functions
# (the fixture's database) and the UDR ones (a database of this test's
# own, sql/quarvel-udr.sql).
# Afterwards the server must be the same live process, the logs must show
# no fault, and SetRandSeed(0) followed by five GetRandom(100) must give
# the known answer (line seed_zero_five_of_100 of tests/known_answers.txt,
# BUILD/generated/known_answers.sh) on each interface. The figures go to
# BUILD/reliability/server-soak.txt. SECONDS defaults to
# $QUARVEL_SOAK_SECONDS or 60.
#
# Needs the host's server and holds its resource lock (it reseeds the
# server's generators).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"

readonly clients=16
readonly statements=40      # per attachment of a drawing client
readonly rows=100           # per statement, three calls each
readonly reseeds=100        # SetRandSeed + InitRandom pairs per attachment
# What a server log line looks like when the engine or a module broke.
readonly fault_pattern='access violation|segmentation|signal|bugcheck|consistency check|fatal|abort|exception|crash|core dump|out of memory'

die() { echo "server_soak.sh: $*" >&2; exit 1; }

[ $# -ge 1 ] || die "usage: server_soak.sh BUILD [--udr] [SECONDS]"
build=$1
shift
udr=false
if [ "${1:-}" = --udr ]; then udr=true; shift; fi
seconds=${1:-${QUARVEL_SOAK_SECONDS:-60}}
[[ $seconds =~ ^[0-9]+$ ]] || die "SECONDS must be a number"

fb_load_embedded "$build"
fb_load_server "$build"
# --udr asks for the UDR functions where the host runs them.
fb_has udr || udr=false
# Logs the engine writes to: a firebird.log in its root where the build
# keeps it there (a relocatable tree does), Debian's fixed log otherwise
# (for a host in a Debian root, that root's), and the server's own output.
case $FBH_kind in
  chroot) system_log=$(printf '%s\n' "$QUARVEL_FB_ROOTFS"/usr/lib/*/firebird/"$FBH_series"/firebird"$FBH_series".log | head -1) ;;
  *) system_log=/var/log/firebird/firebird3.0.log ;;
esac
readonly system_log
# shellcheck source=/dev/null
source "$build/generated/known_answers.sh"
readonly known_five=$ka_seed_zero_five_of_100_results
work=$build/soak/server
figures=$build/reliability/server-soak.txt
rm -rf "$work" "$figures"
mkdir -p "$work" "$(dirname "$figures")"

# A random 32-bit signed value from bash's 15-bit RANDOM.
random32() { echo $(( ((RANDOM << 17) | (RANDOM << 2) | (RANDOM & 3)) - 2147483648 )); }

# Prints a statement of ROWS rows, each calling the three drawing functions
# once at random valid arguments that it also returns, so the checker can
# judge every row on its own.
draw_statement() {
  local r a b c d
  r=$(( RANDOM % 4 == 0 ? 0 : (RANDOM << 15 | RANDOM) + 1 ))
  a=$(( RANDOM % 256 )); b=$(( a + RANDOM % (256 - a) ))
  c=$(( RANDOM % 256 )); d=$(( c + RANDOM % (256 - c) ))
  printf 'with recursive n(i) as (select 1 from rdb$database union all select i + 1 from n where i < %d)\n' "$rows"
  printf "select %d, %d, %d, %d, %d, GetRandom(%d), char_length(RandomStr(%d, %d)), '[' || RandomStrE(%d, %d) || ']' from n;\n" \
    "$r" "$a" "$b" "$c" "$d" "$r" "$a" "$b" "$c" "$d"
}

# Checks isql's rows from draw_statement: the draw below its range (a
# fraction for range 0), both lengths in [min, max - 1] (min when
# max == min), letters only. Prints "ROWS BAD"; bad rows go to stderr.
check_rows() {
  LC_ALL=C awk '
    NF == 0 { next }
    {
      rows++
      ok = NF == 8
      r = $1; g = $6
      if (r == 0) ok = ok && g >= 0 && g < 1
      else ok = ok && g == int(g) && g >= 0 && g < r
      ok = ok && $7 >= $2 && $7 <= ($3 > $2 ? $3 - 1 : $2)
      len = length($8) - 2
      ok = ok && $8 ~ /^\[[A-Za-z]*\]$/ && len >= $4 && len <= ($5 > $4 ? $5 - 1 : $4)
      if (!ok) { bad++; print "bad row: " $0 > "/dev/stderr" }
    }
    END { print rows + 0, bad + 0 }'
}

# The DSN of client number N: legacy for even N, UDR for odd N with --udr.
dsn_of() {
  if $udr && (( $1 % 2 == 1 )); then echo "$udr_dsn"; else echo "$QUARVEL_FB_SERVER_DSN"; fi
}

# A drawing client: attachment after attachment until the deadline. Writes
# "CALLS ERRORS" to its result file.
drawing_client() {
  local id=$1 dsn calls=0 errors=0 result n
  dsn=$(dsn_of "$id")
  while (( $(date +%s) < deadline )); do
    { printf 'set heading off;\n'; for ((n = 0; n < statements; n++)); do draw_statement; done; } \
      > "$work/client$id.sql"
    if result=$(set -o pipefail; QUARVEL_FB_SERVER_DSN=$dsn fb_isql_server \
        < "$work/client$id.sql" 2>> "$work/client$id.err" | check_rows 2>> "$work/client$id.err"); then
      read -r n bad <<< "$result"
      calls=$(( calls + 3 * n ))
      errors=$(( errors + bad + (n == statements * rows ? 0 : 1) ))
    else
      errors=$(( errors + 1 ))
    fi
  done
  echo "$calls $errors" > "$work/client$id.result"
}

# The reseeding client: SetRandSeed with random values and InitRandom, each
# result checked (the seed itself, and 0), alternating the interfaces.
reseeding_client() {
  local calls=0 errors=0 turn=0 dsn k seed expected sql
  while (( $(date +%s) < deadline )); do
    dsn=$(dsn_of "$turn"); turn=$(( turn + 1 ))
    expected='' sql='set heading off;'$'\n'
    for ((k = 0; k < reseeds; k++)); do
      seed=$(random32)
      sql+="select SetRandSeed($seed) from rdb\$database;"$'\n'"select InitRandom() from rdb\$database;"$'\n'
      expected+="$seed 0 "
    done
    if [ "$(printf '%s' "$sql" | QUARVEL_FB_SERVER_DSN=$dsn fb_isql_server 2>> "$work/reseeder.err" \
          | fb_values | fb_words)" = "$(printf '%s' "$expected" | fb_words)" ]; then
      calls=$(( calls + 2 * reseeds ))
    else
      errors=$(( errors + 1 ))
    fi
  done
  echo "$calls $errors" > "$work/reseeder.result"
}

# SetRandSeed(0) and five GetRandom(100) in one attachment, as one line.
final_sequence() {
  local sql='set heading off;'$'\n''select SetRandSeed(0) from rdb$database;'$'\n' i
  for ((i = 0; i < 5; i++)); do
    sql+='select cast(GetRandom(100) as integer) from rdb$database;'$'\n'
  done
  printf '%s' "$sql" | QUARVEL_FB_SERVER_DSN=$1 fb_isql_server 2>&1 | fb_values | fb_words | sed 's/^0 //'
}

# The logs to watch, and their sizes now, so that only what the soak's
# time appended is judged.
logs=("$QUARVEL_FB_SERVER_ROOT/firebird.log" "$system_log" "$QUARVEL_FB_SERVER_LOG")
sizes=()
for f in "${logs[@]}"; do sizes+=("$(stat -c %s "$f" 2>/dev/null || echo 0)"); done

fb_is_server_pid "$QUARVEL_FB_SERVER_PID" || die "the server (pid $QUARVEL_FB_SERVER_PID) is not running"

interfaces=legacy
if $udr; then
  interfaces=legacy+UDR
  [ -f "$QUARVEL_FB_UDR_DIR/libquarvel_udr.so" ] || die "no libquarvel_udr.so in $QUARVEL_FB_UDR_DIR"
  udr_dsn="127.0.0.1/$QUARVEL_FB_SERVER_PORT:$work/udr.fdb"
  fb_new_database "$udr_dsn" udr > /dev/null || die "the UDR database failed"
fi

start=$(date +%s)
deadline=$(( start + seconds ))
pids=()
for ((id = 0; id < clients; id++)); do
  drawing_client "$id" &
  pids+=("$!")
done
reseeding_client &
pids+=("$!")
for p in "${pids[@]}"; do wait "$p" || true; done
elapsed=$(( $(date +%s) - start ))

# Every client must have reported; a missing result counts as an error.
calls=0 client_errors=0
results=("$work/reseeder.result")
for ((id = 0; id < clients; id++)); do results+=("$work/client$id.result"); done
for f in "${results[@]}"; do
  [ -f "$f" ] || { client_errors=$(( client_errors + 1 )); continue; }
  read -r c e < "$f"
  calls=$(( calls + c )); client_errors=$(( client_errors + e ))
done

server_faults=0
fb_is_server_pid "$QUARVEL_FB_SERVER_PID" || { echo "the server process $QUARVEL_FB_SERVER_PID is gone"; server_faults=1; }
for i in "${!logs[@]}"; do
  [ -f "${logs[$i]}" ] || continue
  found=$(tail -c +"$(( sizes[i] + 1 ))" "${logs[$i]}" | grep -Eic "$fault_pattern" || true)
  if [ "$found" -gt 0 ]; then
    echo "faults in ${logs[$i]}:"
    tail -c +"$(( sizes[i] + 1 ))" "${logs[$i]}" | grep -Ei "$fault_pattern"
    server_faults=$(( server_faults + found ))
  fi
done

final=$(final_sequence "$QUARVEL_FB_SERVER_DSN" || true)
final_udr=
if $udr; then final_udr=$(final_sequence "$udr_dsn" || true); fi

{
  echo "seconds=$elapsed"
  echo "clients=$clients"
  echo "interfaces=$interfaces"
  echo "calls=$calls"
  echo "server_faults=$server_faults"
  echo "client_errors=$client_errors"
  echo "final_sequence=$final"
  echo "final_sequence_udr=$final_udr"
} > "$figures"
cat "$figures"

status=0
[ "$server_faults" -eq 0 ] || status=1
if [ "$client_errors" -ne 0 ]; then
  echo "client errors, first lines:"
  cat "$work"/*.err 2>/dev/null | head -n 20 || true
  status=1
fi
fb_check "legacy: SetRandSeed(0) then five GetRandom(100)" "$known_five" "$final" || status=1
if $udr; then
  fb_check "UDR: SetRandSeed(0) then five GetRandom(100)" "$known_five" "$final_udr" || status=1
fi
exit "$status"
