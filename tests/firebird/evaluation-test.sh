#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016,SC2317  # SQL names such as rdb$database are not shell expansions; fb_run_cases calls the runner
# How often the engine calls a function in one statement: the cases of
# evaluation-cases.txt through one interface, each draw placed in the
# sequence from the seed 0 and each case's steps counted.
#
#   evaluation-test.sh legacy|udr BUILD CHECK
#
# BUILD is the host's work folder (needs the firebird_root fixture); its
# databases go to BUILD/evaluation/. CHECK is the build's sequence_check,
# which gives the reference states. Through UDR on a host that also runs
# the legacy functions, GetRandomAt is also checked to be DETERMINISTIC
# once sql/quarvel-convert.sql has declared it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"

die() { echo "evaluation-test.sh: $*" >&2; exit 1; }

[ $# -eq 3 ] || die "usage: evaluation-test.sh legacy|udr BUILD CHECK"
interface=$1 build=$2 check=$3
fb_load_embedded "$build"
fb_has "$interface" || die "$FBH_host does not run the $interface functions"
work=$build/evaluation
db=$work/$interface.fdb
mkdir -p "$work"

# The place of each of the first states from the seed 0 (1 for the first
# draw), from the reference stepper.
declare -A place
k=0
while read -r state; do
  k=$((k + 1))
  place[$state]=$k
done < <("$check" states 200)

# Makes the case's database: t with the rows 1 .. 10, an empty u, an empty
# w whose BEFORE INSERT trigger draws x where it is NULL, the view v, and
# through UDR the test's DETERMINISTIC declaration of GetRandom.
make_database() {
  fb_new_database "$db" "$interface" > /dev/null || die "cannot make $db"
  {
    printf 'create table t (id integer not null primary key, x varchar(24));\n'
    printf 'create table u (id integer not null primary key, x varchar(24));\n'
    printf 'create table w (id integer not null primary key, x varchar(24));\n'
    printf 'create view v as select id, %s as x from t;\ncommit;\n' "$draw"
    printf 'set term ^ ;\n'
    printf 'execute block as declare i integer = 1; begin\n'
    printf '  while (i <= 10) do begin insert into t (id) values (:i); i = i + 1; end\nend^\n'
    printf 'create trigger w_draw for w before insert as\n'
    printf 'begin\n  if (new.x is null) then new.x = %s;\nend^\n' "$draw"
    if [ "$interface" = udr ]; then
      printf 'create function GetRandomDeterministic(range integer) returns double precision\n'
      printf "  deterministic external name 'quarvel_udr!GetRandom' engine udr^\n"
    fi
    printf 'set term ; ^\ncommit;\n'
  } | FB_DATABASE=$db fb_isql_embedded || die "cannot fill $db"
}

draw="('s:' || cast(GetRandom(0) * 4294967296 as bigint))"
draw_deterministic="('s:' || cast(GetRandomDeterministic(0) * 4294967296 as bigint))"

# The runner for fb_run_cases: the case's SQL after SetRandSeed(0), with
# @draw@ and @draw_deterministic@ written out, then one more draw; prints
# the values with each state s:S as #K, its place in the sequence, and
# the last draw as steps=N, the steps the case took.
run_case() {
  local word
  {
    printf 'set heading off;\nselect %s from rdb$database;\n' "'seeded:' || SetRandSeed(0)"
    sed -e "s/@draw@/$draw/g" -e "s/@draw_deterministic@/$draw_deterministic/g"
    printf 'select %s from rdb$database;\n' "'steps:' || cast(GetRandom(0) * 4294967296 as bigint)"
  } | FB_DATABASE=$db fb_isql_embedded 2>&1 | fb_values | fb_words | tr ' ' '\n' \
    | while IFS= read -r word || [ -n "$word" ]; do
        case $word in
          seeded:0) ;;
          s:*) placed '#' "${word#s:}" 0 "$word" ;;
          steps:*) placed steps= "${word#steps:}" 1 "$word" ;;
          *) printf '%s\n' "$word" ;;
        esac
      done
}

# Prints PREFIX and the place of STATE less LESS, or WORD where STATE is
# not among the states of the sequence that the table holds.
placed() {
  if [ -n "${place[$2]:-}" ]; then
    printf '%s%d\n' "$1" $((place[$2] - $3))
  else
    printf '%s\n' "$4"
  fi
}

# The cases of FILE for this host's series and this interface: a line
# "=>[WORDS] values" becomes "=> values" where WORDS name the series (if
# any series is named) and the interface (if any is named), and goes
# otherwise; cases left without an expected line are named on standard
# error.
cases_here() {
  awk -v series="$FBH_series" -v interface="$interface" '
    function flush() { if (name != "" && !expected) print "not here: " name > "/dev/stderr" }
    /^\[.*\]$/ { flush(); name = $0; expected = 0; print; next }
    /^=>\[/ {
      words = substr($0, 4, index($0, "]") - 4)
      n = split(words, w, " ")
      s_named = 0; s_ok = 0; i_named = 0; i_ok = 0
      for (j = 1; j <= n; j++) {
        if (w[j] == "legacy" || w[j] == "udr") { i_named = 1; if (w[j] == interface) i_ok = 1 }
        else { s_named = 1; if (w[j] == series) s_ok = 1 }
      }
      if ((!s_named || s_ok) && (!i_named || i_ok)) {
        print "=>" substr($0, index($0, "]") + 1); expected = 1
      }
      next
    }
    /^=>/ { expected = 1 }
    { print }
    END { flush() }' "$1"
}

make_database
status=0
echo "-- $interface functions on $FBH_host (Firebird $FBH_series)"
fb_run_cases run_case <(cases_here "$here/evaluation-cases.txt") || status=1

# sql/quarvel-convert.sql declares GetRandomAt as sql/quarvel-udr.sql does.
if [ "$interface" = udr ] && fb_has legacy; then
  converted=$work/converted.fdb
  fb_new_database "$converted" legacy > /dev/null || die "cannot make $converted"
  FB_DATABASE=$converted fb_isql_embedded -i "$FB_SOURCE/sql/quarvel-convert.sql" > /dev/null \
    || die "sql/quarvel-convert.sql failed on $converted"
  fb_check "sql/quarvel-convert.sql declares GetRandomAt DETERMINISTIC" 1 \
    "$(printf 'set heading off;\nselect rdb$deterministic_flag from rdb$functions where rdb$function_name = %s;\n' \
      "'GETRANDOMAT'" | FB_DATABASE=$converted fb_isql_embedded | fb_values | fb_words)" || status=1
fi
exit "$status"
