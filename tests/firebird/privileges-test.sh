#!/usr/bin/env bash
# The declarations grant nothing: a user of the database may call a
# function only once the owner grants EXECUTE on it, so the string
# functions, whose buffer rule a careless call breaks, can stay with
# trusted users while the number functions are opened to everyone.
#
#   privileges-test.sh BUILD      needs the firebird_root fixture
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
fb_load_embedded "$1"

# A user of this test only, so that grants of other tests cannot interfere.
readonly guest=QUARVEL_GUEST_PRIVILEGES

# Calls each function as the guest; prints for each "allowed", "denied"
# (the engine's missing-privilege error) or the output of any other failure.
guest_calls() {
  local call out
  for call in 'GetRandom(100)' 'SetRandSeed(0)' 'InitRandom()' 'RandomStr(1, 2)' 'RandomStrE(1, 2)'; do
    if out=$(printf 'select %s from rdb$database;\n' "$call" | FB_USER=$guest fb_isql_embedded 2>&1); then
      printf '%s ' "allowed"
    elif grep -q 'no permission for EXECUTE access to FUNCTION' <<< "$out"; then
      printf '%s ' "denied"
    else
      printf '%s ' "$out"
    fi
  done
}

failed=0
printf 'revoke all on all from %s;\ncommit;\n' "$guest" | fb_isql_embedded > /dev/null 2>&1 || true
fb_check "nothing granted: every call denied" \
  "denied denied denied denied denied" "$(guest_calls | fb_words)" || failed=1
printf 'grant execute on function %s to %s;\n' GetRandom "$guest" SetRandSeed "$guest" InitRandom "$guest" \
  | fb_isql_embedded
fb_check "the number functions granted, the string functions still denied" \
  "allowed allowed allowed denied denied" "$(guest_calls | fb_words)" || failed=1
exit "$failed"
