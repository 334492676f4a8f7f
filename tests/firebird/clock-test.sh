#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# InitRandom inside the engine seeds from the UTC time of day: it returns 0,
# and the next fraction is one step from a millisecond of the day between
# two clock readings taken around the engine process (judged by CHECK, the
# build's sequence_check, from the reference stepper). CTest runs it with a
# local time far from UTC (TZ), which the engine's process inherits, so a
# module that read local time would fail it.
#
#   clock-test.sh BUILD CHECK [DATABASE]    needs the firebird_root fixture;
#                                           DATABASE defaults to the
#                                           fixture's (legacy declarations)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
fb_load_embedded "$1"
check=$2
[ -z "${3:-}" ] || QUARVEL_FB_DATABASE=$3

# Milliseconds of the UTC day now, read as the module reads them.
day_ms() { "$check" now; }

before=$(day_ms)
# shellcheck disable=SC2016 # rdb$ names are SQL, not shell
values=$(printf '%s\n' 'set heading off;' 'select InitRandom() from rdb$database;' \
  'select cast(GetRandom(0) * 4294967296e0 as bigint) from rdb$database;' \
  | fb_isql_embedded | fb_values | fb_words)
after=$(day_ms)
read -r result state <<< "$values"
fb_check "InitRandom returns 0" 0 "$result"
"$check" clock "$before" "$after" "$state"
