#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2154  # ka_* come from the generated known_answers.sh
# Tests of a module inside a private server, where every attachment shares
# one loaded module and so one generator. DSN names the database on the
# server (HOST/PORT:PATH) whose functions are drawn from, PASSWORD_FILE
# holds SYSDBA's password; BUILD is the host's work folder, whose programs
# are the client.
#
#   server-tests.sh shared BUILD DSN PASSWORD_FILE KNOWN
#       A seed set in one attachment decides what the next attachments draw;
#       KNOWN is the build's generated/known_answers.sh.
#   server-tests.sh concurrent BUILD DSN PASSWORD_FILE CLIENTS ROWS CHECK
#       After SetRandSeed(0), CLIENTS attachments at once each fetch ROWS
#       fractions; together they must receive exactly the first
#       CLIENTS * ROWS states of the sequence, none twice, each client's in
#       the order of the sequence. CHECK is the build's sequence_check
#       program (tests/sequence_check.c), which knows the sequence from the
#       reference stepper.
#   server-tests.sh separate BUILD DSN PASSWORD_FILE CLIENTS ROWS CHECK
#       For a Classic server, one process and one module per attachment:
#       CLIENTS attachments at once each seed 0 and fetch ROWS fractions,
#       and each receives exactly the first ROWS states, in order.
#
# They reseed the server's generator: the caller holds the server's
# resource lock (tools/firebird/firebird.cmake).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"

# Runs SQL from the arguments in a new attachment to the server and prints
# the values it returned on one line.
attach() {
  printf 'set heading off;\n%s\n' "$@" | fb_isql_server | fb_values | fb_words
}

# The sequence from seed 0 comes from the known-answer table: BUILD's
# generated/known_answers.sh (KNOWN names that file).
test_shared() {
  local known=$1 draw='select cast(GetRandom(100) as integer) from rdb$database;' failed=0
  # shellcheck source=/dev/null
  source "$known"
  local -a five
  read -ra five <<< "$ka_seed_zero_five_of_100_results"
  fb_check "attachment 1 seeds 0 and draws" "0 ${five[0]}" \
    "$(attach 'select SetRandSeed(0) from rdb$database;' "$draw")" || failed=1
  fb_check "attachment 2 continues the sequence" "${five[1]}" "$(attach "$draw")" || failed=1
  fb_check "attachment 3 continues it again" "${five[2]} ${five[3]}" "$(attach "$draw" "$draw")" || failed=1
  return "$failed"
}

test_concurrent() {
  local clients=$1 rows=$2 check=$3 out block
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  attach 'select SetRandSeed(0) from rdb$database;' > /dev/null
  block=$(fb_state_draws "$rows")
  # shellcheck disable=SC2317 # run by fb_run_clients
  draws() { attach "$block" | tr ' ' '\n'; }
  fb_run_clients "$clients" "$out" draws || { echo "FAIL a client did not finish"; return 1; }
  "$check" "$((clients * rows))" "$out"/client*
}

# Classic: every attachment is a process of its own with its own module.
# CLIENTS attachments at once each seed 0 and fetch ROWS fractions; each
# must receive the first ROWS states itself, in order, whatever the others
# draw meanwhile.
test_separate() {
  local clients=$1 rows=$2 check=$3 out block i failed=0
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  block=$(fb_state_draws "$rows")
  # The seed's own 0 comes first; the draws follow it.
  # shellcheck disable=SC2317 # run by fb_run_clients
  draws() { attach 'select SetRandSeed(0) from rdb$database;' "$block" | tr ' ' '\n' | tail -n +2; }
  fb_run_clients "$clients" "$out" draws || { echo "FAIL a client did not finish"; return 1; }
  for ((i = 0; i < clients; i++)); do
    printf 'client %d: ' "$i"
    "$check" "$rows" "$out/client$i" || failed=1
  done
  return "$failed"
}

[ $# -ge 4 ] || { echo "usage: server-tests.sh shared|concurrent BUILD DSN PASSWORD_FILE ..." >&2; exit 2; }
fb_load_embedded "$2"
QUARVEL_FB_SERVER_DSN=$3 QUARVEL_FB_PASSWORD_FILE=$4
case $1 in
  shared) [ $# -eq 5 ] || exit 2
    test_shared "$5" ;;
  concurrent | separate) [ $# -eq 7 ] || exit 2
    "test_$1" "$5" "$6" "$7" ;;
  *) echo "usage: server-tests.sh shared BUILD DSN PASSWORD_FILE KNOWN | concurrent|separate BUILD DSN PASSWORD_FILE CLIENTS ROWS CHECK" >&2
     exit 2 ;;
esac
