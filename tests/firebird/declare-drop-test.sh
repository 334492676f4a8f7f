#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The declaration and drop scripts on a database of this test's own: the
# first declares exactly the five functions under their C names, the second
# removes all of them, and the first runs again cleanly afterwards.
#
#   declare-drop-test.sh BUILD     needs the firebird_root fixture
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
fb_load_embedded "$1"
sql=$FB_SOURCE/sql

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FB_DATABASE=$work/declare-drop.fdb
fb_create_database "$FB_DATABASE"

# Prints the declared external functions with their entry points and module
# (not the engine's own, which 2.5 lists there too).
declared() {
  printf '%s\n' 'set heading off;' \
    "select trim(rdb\$function_name) || '=' || trim(rdb\$entrypoint) || '@' || trim(rdb\$module_name)
       from rdb\$functions where rdb\$module_name is not null and coalesce(rdb\$system_flag, 0) = 0
       order by 1;" \
    | fb_isql_embedded | fb_values | fb_words
}

failed=0
all="GETRANDOM=GetRandom@quarvel INITRANDOM=InitRandom@quarvel RANDOMSTR=RandomStr@quarvel RANDOMSTRE=RandomStrE@quarvel SETRANDSEED=SetRandSeed@quarvel"
fb_isql_embedded -i "$sql/quarvel-udf.sql" > /dev/null
fb_check "declared: the five functions" "$all" "$(declared)" || failed=1
fb_isql_embedded -i "$sql/quarvel-udf-drop.sql"
fb_check "dropped: none left" "" "$(declared)" || failed=1
fb_isql_embedded -i "$sql/quarvel-udf.sql" > /dev/null
fb_check "declared again after the drop" "$all" "$(declared)" || failed=1
exit "$failed"
