#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The declarations grant nothing: a user of the database may call a
# function only once the owner grants EXECUTE on it, so the string
# functions, whose buffer rule a careless call breaks, can stay with
# trusted users while the number functions are opened to everyone. Where
# the host has no privileges on functions (Firebird 2.5: hosts.conf's
# function_grants), every user may call every function and GRANT EXECUTE
# ON FUNCTION is refused: the test shows that instead.
#
#   privileges-test.sh BUILD      needs the firebird_root fixture
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
fb_load_embedded "$1"

# A user of this test only, so that grants of other tests cannot interfere.
readonly guest=QUARVEL_GUEST_PRIVILEGES guest_password=guest25x
fb_embedded_user "$guest" "$guest_password"

# Calls each function as the guest; prints for each "allowed", "denied"
# (the engine's missing-privilege error) or the output of any other failure.
guest_calls() {
  local call out
  for call in 'GetRandom(100)' 'SetRandSeed(0)' 'InitRandom()' 'RandomStr(1, 2)' 'RandomStrE(1, 2)'; do
    if out=$(printf 'select %s from rdb$database;\n' "$call" | FB_USER=$guest FB_PASSWORD=$guest_password fb_isql_embedded 2>&1); then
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
grants=(GetRandom "$guest" SetRandSeed "$guest" InitRandom "$guest")
if [ "${FBH_function_grants:-yes}" = no ]; then
  fb_check "no privileges on functions: every call allowed" \
    "allowed allowed allowed allowed allowed" "$(guest_calls | fb_words)" || failed=1
  fb_check "GRANT EXECUTE ON FUNCTION is refused" refused \
    "$(printf 'grant execute on function %s to %s;\n' "${grants[@]:0:2}" | fb_isql_embedded > /dev/null 2>&1 \
       || echo refused)" || failed=1
  exit "$failed"
fi
fb_check "nothing granted: every call denied" \
  "denied denied denied denied denied" "$(guest_calls | fb_words)" || failed=1
printf 'grant execute on function %s to %s;\n' "${grants[@]}" | fb_isql_embedded
fb_check "the number functions granted, the string functions still denied" \
  "allowed allowed allowed denied denied" "$(guest_calls | fb_words)" || failed=1
exit "$failed"
