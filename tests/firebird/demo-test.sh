#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2154  # ka_* come from the generated known_answers.sh
# Runs the demo as a user would and checks what it shows.
#
#   demo-test.sh SOURCE BUILD MODULE [UDR_MODULE]
#   demo-test.sh --server SOURCE BUILD MODULE [UDR_MODULE]
#
# The demo runs on the modules CMake names (the build tree CTest runs from):
# it installs and builds nothing. First into a folder of its own, where the
# known answers (BUILD/generated/known_answers.sh) must appear; then with
# --shell and no folder, SQL typed on standard input, after which the
# temporary folder must be gone.
#
# With --server: the demo's private server on the system's Firebird 3.0,
# its folder BUILD/demo-server. The moment the demo prints its connection
# strings, node-firebird (BUILD/client/node, tests/client) must attach as
# SYSDBA with them; then a client connects over TCP with what the demo
# printed and must see the known sequence from seed 0 in each database;
# SIGINT must then stop the server and end the demo with status 0, the
# databases kept.
set -euo pipefail

server_mode=false
if [ "${1:-}" = --server ]; then
  server_mode=true
  shift
fi
source_dir=$1
build=$2
modules=(--module "$3")
[ -z "${4:-}" ] || modules+=(--udr-module "$4")
# shellcheck source=tools/firebird/lib.sh
source "$source_dir/tools/firebird/lib.sh"
# The demo's server runs on the system's Firebird 3.0.
fb_host_describe fb3
# shellcheck source=/dev/null
source "$build/generated/known_answers.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Runs the demo with ARGS on the modules of BUILD; squeezes each output line
# to single spaces so that column widths do not matter.
demo() {
  timeout -s KILL 500 bash "$source_dir/scripts/demo.sh" "${modules[@]}" "$@" 2>&1 \
    | sed -e 's/[[:space:]]\{1,\}/ /g' -e 's/^ //' -e 's/ $//'
}

# Checks that LINE occurs COUNT times in the output OUT.
expect_line() {
  local out=$1 line=$2 count=$3
  fb_check "'$line' shown $count times" "$count" "$(grep -cxF -- "$line" <<< "$out" || true)"
}

# How long the server demo may take to print its connection strings, and
# then to stop after SIGINT.
readonly server_start_seconds=180 server_stop_seconds=60

# The value of the line "LABEL: value" in the file OUT.
shown() {
  local line
  while IFS= read -r line; do
    [[ $line != "$2: "* ]] || { printf '%s\n' "${line#"$2: "}"; return; }
  done < "$1"
}

# Runs isql-fb as a user's client would: no private root, the password from
# FILE, the database string DSN; SQL on standard input.
client() {
  env -u FIREBIRD -u FIREBIRD_LOCK timeout -s KILL 60 isql-fb -q -b -u SYSDBA -f "$1" "$2"
}

# The demo in the background and its folder, for the EXIT trap.
pid=''
dir=$build/demo-server

test_server() {
  local out=$work/server.out i pw spid dsn label
  local -a five
  read -ra five <<< "$ka_seed_zero_five_of_100_results"
  # A server left by an interrupted earlier run of this test is stopped.
  bash "$source_dir/tools/firebird/fixture.sh" server-stop "$dir/fb3"
  # Job control, so that the demo in the background does not ignore SIGINT.
  set -m
  bash "$source_dir/scripts/demo.sh" "${modules[@]}" --server "$dir" > "$out" 2>&1 &
  pid=$!
  set +m
  # Whatever happens, no demo and no server outlive the test.
  trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
        bash "$source_dir/tools/firebird/fixture.sh" server-stop "$dir/fb3" || true
        rm -rf "$work"' EXIT
  for ((i = 0; i < server_start_seconds * 5; i++)); do
    grep -q '^password file: ' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  pw=$(shown "$out" 'password file')
  spid=$(shown "$out" 'server pid')
  if [ -z "$pw" ] || [ -z "$spid" ]; then
    cat "$out"
    echo "FAIL the server demo printed no connection strings"
    return 1
  fi
  # First, as a user who starts a client as soon as the demo says ready:
  # node-firebird refuses every login of a user whose SRP salt begins with
  # a 0 hex digit (tools/firebird/lib.sh, fb_set_server_password).
  dsn=$(shown "$out" 'legacy functions (quarvel.so)')
  fb_check "node-firebird attaches as SYSDBA the moment the strings are shown" '{"ready":true}' \
    "$(QUARVEL_CLIENT_DRIVER=$build/client/node/node_modules/node-firebird \
        QUARVEL_CLIENT_PORT=$(shown "$out" 'listening on' | sed 's/^[^:]*:\([0-9]*\).*/\1/') \
        QUARVEL_CLIENT_USER=SYSDBA QUARVEL_CLIENT_PASSWORD_FILE=$pw \
        timeout -s KILL 30 node "$source_dir/tests/client/node_firebird.js" "${dsn#inet://127.0.0.1:*/}" \
        < /dev/null 2>&1)" || failed=1
  fb_check "the password file is mode 600" 600 "$(stat -c %a "$pw")" || failed=1
  fb_check "the server listens on loopback" "127.0.0.1" \
    "$(shown "$out" 'listening on' | sed 's/:.*//')" || failed=1
  for label in 'legacy functions (quarvel.so)' 'UDR functions (libquarvel_udr.so)'; do
    # Without a UDR module the demo has the legacy database only.
    [ -n "${4:-}" ] || [ "${label#UDR}" = "$label" ] || continue
    dsn=$(shown "$out" "$label")
    fb_check "$label: a printed inet:// string" yes "$( [[ $dsn == inet://127.0.0.1:* ]] && echo yes)" \
      || failed=1
    # shellcheck disable=SC2016 # rdb$ names are SQL, not shell
    fb_check "$label: first draw from seed 0 over TCP" "0 ${five[0]}" \
      "$(printf '%s\n' 'set heading off;' 'select SetRandSeed(0) from rdb$database;' \
          'select cast(GetRandom(100) as integer) from rdb$database;' \
        | client "$pw" "$dsn" 2>&1 | fb_values | fb_words)" || failed=1
  done

  kill -INT "$pid"
  for ((i = 0; i < server_stop_seconds * 5; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  local status=0
  if kill -0 "$pid" 2>/dev/null; then
    status=timeout
  else
    wait "$pid" || status=$?
    pid=""
  fi
  fb_check "the demo ends with status 0 after SIGINT" 0 "$status" || failed=1
  fb_check "the server process is gone" gone "$(fb_is_server_pid "$spid" || echo gone)" || failed=1
  local -a kept=(quarvel.fdb)
  [ -z "${4:-}" ] || kept+=(udr.fdb)
  fb_check "the databases are kept" "${kept[*]}" \
    "$(cd "$dir/fb3/firebird/server" && for f in "${kept[@]}"; do [ ! -s "$f" ] || echo "$f"; done | fb_words)" \
    || failed=1
  [ "$failed" -eq 0 ] || cat "$out"
  return "$failed"
}

if $server_mode; then
  test_server "$@"
  exit
fi

out=$(demo "$work/demo") || { printf '%s\n' "$out"; echo "FAIL the demo failed"; exit 1; }
# Only the legacy functions' part counts: the UDR part may show the same.
legacy=$(sed -n '/^== the functions at work (scripts\/demo\/legacy.sql)$/,/^== /p' <<< "$out")
# The seeded sequence, shown twice; the fraction from seed -1; both strings
# from seed 0; the clock seeding.
n=0
for value in $ka_seed_zero_five_of_100_results; do
  n=$((n + 1))
  expect_line "$legacy" "$n $value" 2 || failed=1
done
expect_line "$legacy" "GetRandom(0) $ka_seed_minus_one_fraction_results" 1 || failed=1
expect_line "$legacy" "RandomStrE(5, 10) $ka_fresh_letters_5_to_10_results" 1 || failed=1
# RandomStr's bytes, which the declaration calls WIN1251, shown in UTF-8.
cyrillic=$(printf '%b' "$(sed 's/../\\x&/g' <<< "$ka_fresh_high_5_to_10_results")" \
  | iconv -f WINDOWS-1251 -t UTF-8)
expect_line "$legacy" "RandomStr(5, 10) $cyrillic" 1 || failed=1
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
expect_line "$out" "$ka_seed_12345_letters_3_results" 1 || failed=1
tmp=$(sed -n 's/^== private Firebird root and database in //p' <<< "$out")
fb_check "the temporary folder is removed" "gone" "$( [ -n "$tmp" ] && [ ! -e "$tmp" ] && echo gone)" \
  || failed=1

[ "$failed" -eq 0 ] || { printf '%s\n' "$out"; exit 1; }
