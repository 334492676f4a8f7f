#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016 # rdb$ names are SQL, not shell
# Where the engine looks for a legacy module: only in the folder that
# UdfAccess allows. The module's bare name (the declarations' 'quarvel')
# and its full name in that folder both load it; the same file copied
# outside the folder (in /tmp, or beside the folder named through "..")
# and a name that is nowhere are refused with the engine's error, and the
# engine lives on.
#
#   udf-access-test.sh BUILD      needs the firebird_root fixture
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
fb_load_embedded "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FB_DATABASE=$work/udf-access.fdb
fb_create_database "$FB_DATABASE"
mkdir "$work/outside"
install -m 644 "$QUARVEL_FB_UDF_DIR/quarvel.so" "$work/outside/quarvel.so"

# What a first GetRandom(0) gives in a fresh engine, through the fixture's
# declarations.
first=$(printf 'set heading off;\nselect GetRandom(0) from rdb$database;\n' \
  | FB_DATABASE=$QUARVEL_FB_DATABASE fb_isql_embedded | fb_values | fb_words)

# MODULE_NAME, then what declaring a function through it and a first
# GetRandom(0) give: that first fraction, or the engine's error for a
# refused module (part of its message).
denied='is not allowed by server configuration'
missing='module name or entrypoint could not be found'
cases=(
  "quarvel|$first"
  "$QUARVEL_FB_UDF_DIR/quarvel.so|$first"
  "$work/outside/quarvel.so|$denied"
  "$QUARVEL_FB_UDF_DIR/../udf-outside/quarvel.so|$denied"
  "quarvel_nowhere|$missing"
)
mkdir -p "$QUARVEL_FB_UDF_DIR/../udf-outside"
install -m 644 "$QUARVEL_FB_UDF_DIR/quarvel.so" "$QUARVEL_FB_UDF_DIR/../udf-outside/quarvel.so"

failed=0 n=0
for case in "${cases[@]}"; do
  module=${case%|*} want=${case##*|}
  n=$((n + 1))
  answer=$(printf 'set heading off;\nset bail off;\ndeclare external function probe%d integer returns double precision by value entry_point %s module_name %s;\ncommit;\nselect probe%d(0) from rdb$database;\n' \
    "$n" "'GetRandom'" "$(fb_sql_string "$module")" "$n" | fb_isql_embedded 2>&1 | fb_values | fb_words) || true
  if [[ -n $want && $answer == *"$want"* ]]; then
    printf 'ok   %s: %s\n' "$module" "$want"
  else
    printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$module" "$want" "$answer"
    failed=1
  fi
done
# The engine that refused them still runs the module.
fb_check "the bare name works after the refusals" "$first" \
  "$(printf 'set heading off;\nselect probe1(0) from rdb$database;\n' | fb_isql_embedded | fb_values | fb_words)" || failed=1
exit "$failed"
