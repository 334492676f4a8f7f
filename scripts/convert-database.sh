#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Converts a database's legacy declarations of quarvel's functions to the
# UDR module (sql/quarvel-convert.sql) while its applications keep trying
# to connect, and leaves it online whatever happens.
#
#   scripts/convert-database.sh [--user NAME] [--password-file FILE]
#       [--module NAME] [--backup FILE] DATABASE
#
# DATABASE     what isql takes: a local path, or HOST/PORT:PATH (also
#              HOST:PATH, inet://...) of a server's database
# --user       the login (default SYSDBA; SYSDBA or the database's owner)
# --password-file
#              a file holding its password (isql -fetch_password); else
#              isql's own ISC_PASSWORD, or none for an embedded engine that
#              asks none
# --module     the module name of the legacy declarations, where quarvel.so
#              was installed under another file name (default quarvel)
# --backup     takes a backup there first (gbak -b), before anything changes
#
# In one attachment, that of one isql run, it:
#   1. commits a guard (sql/quarvel-convert-guard.sql): an ON CONNECT
#      trigger that refuses every new attachment, SYSDBA's too (only isql
#      -nodbtriggers passes it), until a deadline ten minutes ahead, so
#      that a run killed on the way cannot keep the database closed for
#      longer;
#   2. ends every other attachment (DELETE FROM MON$ATTACHMENTS);
#   3. runs sql/quarvel-convert.sql, whose last statement before the COMMIT
#      checks that the guard is in force (a new attachment of its own must
#      be refused), waits until MON$ATTACHMENTS shows nobody else, drops the guard in
#      its own transaction and only then lets the COMMIT happen. No
#      attachment can begin between that look and the COMMIT: the committed
#      guard refuses it. One that began before the guard was committed is
#      still listed, and the conversion refuses, changing nothing.
# Whether it converted, refused, failed or was interrupted (SIGINT,
# SIGTERM), it then removes the guard if it is still there (through isql
# -nodbtriggers) and checks what a DBA would: the database's shutdown mode
# is the one it found, new attachments are admitted, no legacy declaration
# of the module is left, every routine of quarvel's is a UDR one, and
# GetRandomAt(0, 0, 100) gives the known first draw 0 (from no shared
# state: the server's generator, which the applications share, is left
# alone).
#
# Exit status and last line: 0 "converted" (or nothing was left to
# convert); 1 "unchanged" (refused or failed, with the reason above it);
# 2 a wrong command line; 3 "ATTENTION": the database is not as it should
# be, with what to do; 130 and 143 interrupted, with the state it left.
#
# The programs: isql-fb or isql from the PATH, or bin/isql of $FIREBIRD;
# QUARVEL_ISQL and QUARVEL_GBAK name others (a command, split at blanks).
# It runs on any machine that reaches the server; a local path needs an
# engine on this machine that opens the database (embedded, or the server
# through its loopback provider).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The conversion script; QUARVEL_CONVERT_SQL names a copy (a test's, with
# a statement added).
readonly convert_sql=${QUARVEL_CONVERT_SQL:-$here/../sql/quarvel-convert.sql}
# The guard, committed before the conversion starts.
readonly guard_sql=$here/../sql/quarvel-convert-guard.sql
readonly me=convert-database
# How long the one isql run may take: less than the ten minutes for which
# the guard script's trigger refuses attachments at most, so that it never
# commits after the guard has lapsed.
readonly run_seconds=540

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

user=SYSDBA password_file='' module=quarvel backup='' database=''
while [ $# -gt 0 ]; do
  case $1 in
    --user) [ $# -ge 2 ] || usage; user=$2; shift 2 ;;
    --password-file) [ $# -ge 2 ] || usage; password_file=$2; shift 2 ;;
    --module) [ $# -ge 2 ] || usage; module=$2; shift 2 ;;
    --backup) [ $# -ge 2 ] || usage; backup=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "$me: unknown option $1" >&2; usage ;;
    *) [ -z "$database" ] || usage; database=$1; shift ;;
  esac
done
[ -n "$database" ] || usage
[[ $module =~ ^[A-Za-z0-9_./:\\-]+$ ]] \
  || { echo "$me: --module takes a file name (letters, digits, _ . - / \\ :): $module" >&2; exit 2; }
[ -z "$password_file" ] || [ -r "$password_file" ] \
  || { echo "$me: cannot read the password file $password_file" >&2; exit 2; }

# The last line, and the exit status that goes with it.
finish() { printf '%s: %s\n' "$me" "$2"; exit "$1"; }

if [ -n "${QUARVEL_ISQL:-}" ]; then
  read -r -a isql <<< "$QUARVEL_ISQL"
elif [ -n "${FIREBIRD:-}" ] && [ -x "$FIREBIRD/bin/isql" ]; then
  isql=("$FIREBIRD/bin/isql")
elif command -v isql-fb > /dev/null; then
  isql=(isql-fb)
elif command -v isql > /dev/null; then
  isql=(isql)
else
  finish 1 "unchanged: no isql found (install Firebird's utilities, or set QUARVEL_ISQL)"
fi
login=(-u "$user")
[ -z "$password_file" ] || login+=(-fetch_password "$password_file")
# How a DBA removes a guard that is left, for the messages.
remove_by_hand="isql -nodbtriggers $database, then DROP TRIGGER QUARVEL_CONVERT_GUARD; DROP EXCEPTION QUARVEL_CONVERT_BUSY; COMMIT;"

work=$(mktemp -d "${TMPDIR:-/tmp}/convert-database.XXXXXX")
# Marks the run's attachment (end_run_attachment).
token=${work##*.}-$$
run_pid=''
guard_set=no
state_known=no

# Runs SQL from standard input on DATABASE in a new attachment; extra isql
# options follow. Prints isql's output (standard error too).
sql() {
  timeout -s KILL 60 "${isql[@]}" -q -b "${login[@]}" -ch UTF8 "$@" "$database" 2>&1
}

# Removes the guard if it is there: through isql -nodbtriggers, which the
# guard does not refuse, retried while the interrupted run's transaction,
# which may have dropped it uncommitted, is still being rolled back.
remove_guard() {
  local i out
  for ((i = 0; i < 15; i++)); do
    if out=$(sql -nodbtriggers <<'EOF'
SET TERM ^ ;
EXECUTE BLOCK AS
BEGIN
  IF (EXISTS(SELECT * FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'QUARVEL_CONVERT_GUARD')) THEN
    EXECUTE STATEMENT 'DROP TRIGGER QUARVEL_CONVERT_GUARD';
END^
COMMIT^
EXECUTE BLOCK AS
BEGIN
  IF (EXISTS(SELECT * FROM RDB$EXCEPTIONS WHERE RDB$EXCEPTION_NAME = 'QUARVEL_CONVERT_BUSY')) THEN
    EXECUTE STATEMENT 'DROP EXCEPTION QUARVEL_CONVERT_BUSY';
END^
COMMIT^
EOF
    ); then
      return 0
    fi
    sleep 1
  done
  printf '%s\n' "$out"
  return 1
}

# The state of the database, through a new attachment that the guard would
# refuse: mode (MON$SHUTDOWN_MODE), legacy (legacy declarations of the
# module left), udr (routines from quarvel_udr), not_udr (quarvel_udr entry
# points of another engine), draw (GetRandomAt(0, 0, 100), or - where it is
# not declared). Returns non-zero, with isql's output, when it cannot
# attach.
read_state() {
  local out name engine entry mod
  out=$(sql <<'EOF'
SET HEADING OFF;
SELECT 'mode ' || MON$SHUTDOWN_MODE FROM MON$DATABASE;
SELECT 'routine|' || TRIM(RDB$FUNCTION_NAME) || '|' || COALESCE(TRIM(RDB$ENGINE_NAME), '-') || '|' || TRIM(RDB$ENTRYPOINT) || '|' || COALESCE(TRIM(RDB$MODULE_NAME), '-') FROM RDB$FUNCTIONS WHERE RDB$PACKAGE_NAME IS NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$ENTRYPOINT IS NOT NULL;
SELECT 'routine|' || TRIM(RDB$PROCEDURE_NAME) || '|' || COALESCE(TRIM(RDB$ENGINE_NAME), '-') || '|' || TRIM(RDB$ENTRYPOINT) || '|-' FROM RDB$PROCEDURES WHERE RDB$PACKAGE_NAME IS NULL AND RDB$ENTRYPOINT IS NOT NULL;
EOF
  ) || { printf '%s\n' "$out"; return 1; }
  mode=$(printf '%s\n' "$out" | sed -n 's/^[[:space:]]*mode \([0-9]*\).*/\1/p' | head -n 1)
  [ -n "$mode" ] || { printf '%s\n' "$out"; return 1; }
  legacy=0 udr=0 not_udr=0 draw=-
  local getrandomat=no
  while IFS='|' read -r _ name engine entry mod; do
    mod=${mod%"${mod##*[![:space:]]}"}
    case $entry in
      quarvel_udr!*)
        if [ "$engine" = UDR ]; then udr=$((udr + 1)); else not_udr=$((not_udr + 1)); fi
        [ "$entry $name" != "quarvel_udr!GetRandomAt GETRANDOMAT" ] || getrandomat=yes ;;
      GetRandom|SetRandSeed|InitRandom|RandomStr|RandomStrE)
        [ "$engine" != - ] || [ "$(module_base_of "$mod")" != "$module_base" ] || legacy=$((legacy + 1)) ;;
    esac
  done < <(printf '%s\n' "$out" | sed -n 's/^[[:space:]]*\(routine|.*\)$/\1/p')
  if [ "$getrandomat" = yes ]; then
    # shellcheck disable=SC2016 # SQL, not shell
    draw=$(printf 'SET HEADING OFF;\nSELECT CAST(GetRandomAt(0, 0, 100) AS INTEGER) FROM RDB$DATABASE;\n' \
      | sql | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d' | tail -n 1)
  fi
}

# A module name as the conversion compares it: no folder, no .so or .dll,
# lower case.
module_base_of() {
  local base=${1,,}
  base=${base##*/} base=${base##*\\} base=${base%.so}
  printf '%s' "${base%.dll}"
}
module_base=$(module_base_of "$module")

# After the run, whatever its end: the guard removed, the state checked.
# STATUS is the run's exit status, or a signal's name when it was
# interrupted.
conclude() {
  local status=$1 why='' reason
  if [ "$guard_set" = yes ] && ! reason=$(remove_guard); then
    finish 3 "ATTENTION: the guard trigger QUARVEL_CONVERT_GUARD could not be removed ($(printf '%s' "$reason" | tr -s '\n' ' ')); new connections are refused until its deadline, ten minutes after the start. Remove it now: $remove_by_hand"
  fi
  guard_set=no
  if ! read_state > "$work/state.txt"; then
    reason=$(cat "$work/state.txt")
    finish 3 "ATTENTION: the database admits no new attachment after the run: $(printf '%s' "$reason" | tr -s '\n' ' ')"
  fi
  [ "$mode" = "$start_mode" ] \
    || finish 3 "ATTENTION: the database's shutdown mode is $mode, not $start_mode as it was at the start"
  case $status in
    INT|TERM) why="interrupted by SIG$status: " ;;
  esac
  local code=0
  [ -z "$why" ] || code=$([ "$status" = INT ] && echo 130 || echo 143)
  if [ "$legacy" -eq 0 ] && [ "$udr" -gt 0 ] && [ "$not_udr" -eq 0 ]; then
    if [ "$status" = 0 ] || [ -n "$why" ]; then
      [ "$draw" = 0 ] || [ "$draw" = - ] \
        || finish 3 "ATTENTION: converted, but GetRandomAt(0, 0, 100) gives '$draw', not 0"
      finish "$code" "${why}converted: no legacy declaration of module '$module' is left; $udr routines are UDR; GetRandomAt(0, 0, 100) = $draw; shutdown mode $mode as found; new attachments are admitted"
    fi
    finish 3 "ATTENTION: the conversion reported a failure (status $status) and yet no legacy declaration is left; see above"
  fi
  [ "$status" != 0 ] || [ -n "$why" ] \
    || finish 3 "ATTENTION: the conversion ended without error but $legacy legacy declarations of module '$module' are left"
  if [ -z "$why" ]; then
    # The refusal's own sentence where there is one, else isql's error.
    reason=$(sed -n 's/^-\{0,1\}\(quarvel-convert: refused.*[^[:space:]]\)[[:space:]]*$/\1/p' "$work/run.txt" | head -n 1)
    [ -n "$reason" ] || reason=$(grep -E '^Statement failed|^-' "$work/run.txt" | grep -vE '^-At ' \
      | sed 's/[[:space:]]*$//' | tr -s '\n' ' ' | cut -c 1-900 || true)
    finish 1 "unchanged: the conversion did not commit: ${reason:-status $status}; shutdown mode $mode as found; new attachments are admitted"
  fi
  finish "$code" "${why}unchanged: the conversion did not commit; shutdown mode $mode as found; new attachments are admitted"
}

# shellcheck disable=SC2317 # run by interrupted
# Ends the run's attachment on the server (found by the context variable
# QUARVEL_CONVERT_RUN it set), so that its transaction is rolled back now
# rather than when the server notices that its client has gone: until
# then its uncommitted changes would hold up every call of the functions.
# Waits until it is gone, at most 30 seconds.
end_run_attachment() {
  local i out
  for ((i = 0; i < 60; i++)); do
    # shellcheck disable=SC2016 # SQL, not shell
    out=$(printf '%s\n' 'SET HEADING OFF;' \
      "DELETE FROM MON\$ATTACHMENTS WHERE MON\$ATTACHMENT_ID IN (SELECT MON\$ATTACHMENT_ID FROM MON\$CONTEXT_VARIABLES WHERE MON\$VARIABLE_NAME = 'QUARVEL_CONVERT_RUN' AND MON\$VARIABLE_VALUE = '$token');" \
      'COMMIT;' \
      "SELECT 'left ' || COUNT(*) FROM MON\$CONTEXT_VARIABLES WHERE MON\$VARIABLE_NAME = 'QUARVEL_CONVERT_RUN' AND MON\$VARIABLE_VALUE = '$token';" \
      | sql -nodbtriggers) || true
    ! printf '%s\n' "$out" | grep -qE '^[[:space:]]*left 0' || return 0
    sleep 0.5
  done
}

# shellcheck disable=SC2317 # run by the INT and TERM traps
# SIGINT, SIGTERM: the run is ended, on the server first (its transaction,
# if it has not committed, is rolled back), then concluded as any other.
interrupted() {
  trap '' INT TERM
  if [ -n "$run_pid" ]; then
    end_run_attachment
    kill -TERM "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    run_pid=''
  fi
  if [ "$state_known" = yes ]; then
    conclude "$1"
  fi
  finish "$([ "$1" = INT ] && echo 130 || echo 143)" "interrupted by SIG$1 before anything changed"
}

# shellcheck disable=SC2317 # run by the EXIT trap
# Whatever the way out: the run ended, the guard gone, the work folder too.
cleanup() {
  local status=$?
  trap '' INT TERM
  if [ -n "$run_pid" ]; then kill -KILL "$run_pid" 2>/dev/null || true; fi
  if [ "$guard_set" = yes ]; then remove_guard > /dev/null || status=3; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM

# 1. Where it starts: the shutdown mode, an engine with UDR, the rights.
if ! out=$(sql <<'EOF'
SET HEADING OFF;
SELECT 'start ' || MON$SHUTDOWN_MODE || ' ' || RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') || ' ' || IIF(CURRENT_USER = 'SYSDBA' OR CURRENT_USER = TRIM(MON$OWNER) OR CURRENT_ROLE = 'RDB$ADMIN', 'admin', 'user') FROM MON$DATABASE;
SELECT 'guard ' || COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'QUARVEL_CONVERT_GUARD';
EOF
    ); then
  finish 1 "unchanged: cannot attach to $database: $(printf '%s' "$out" | tr -s '\n' ' ')"
fi
read -r _ start_mode version rights < <(printf '%s\n' "$out" | grep -E '^[[:space:]]*start ' | head -n 1) \
  || finish 1 "unchanged: cannot read the state of $database: $(printf '%s' "$out" | tr -s '\n' ' ')"
[ "${version%%.*}" -ge 3 ] \
  || finish 1 "unchanged: this server is Firebird $version, which has no UDR engine: back the database up here (gbak -b), restore it on Firebird 3.0 or later (gbak -c), and convert it there"
[ "$rights" = admin ] \
  || finish 1 "unchanged: $user is neither SYSDBA nor the database's owner (nor has the role RDB\$ADMIN); only they can keep other connections out. Run it as one of them (--user)"
if printf '%s\n' "$out" | grep -qE '^[[:space:]]*guard [1-9]'; then
  finish 1 "unchanged: the database has a guard trigger QUARVEL_CONVERT_GUARD already: another run of this command converts it now, or one was killed (its guard refuses connections until ten minutes after its start). When none runs, drop it: $remove_by_hand"
fi
state_known=yes

# 2. The backup, before anything changes.
if [ -n "$backup" ]; then
  if [ -n "${QUARVEL_GBAK:-}" ]; then
    read -r -a gbak <<< "$QUARVEL_GBAK"
  elif [ -n "${FIREBIRD:-}" ] && [ -x "$FIREBIRD/bin/gbak" ]; then
    gbak=("$FIREBIRD/bin/gbak")
  else
    gbak=(gbak)
  fi
  gbak_login=(-user "$user")
  [ -z "$password_file" ] || gbak_login+=(-fetch_password "$password_file")
  echo "$me: backing up $database to $backup"
  if ! out=$("${gbak[@]}" -b "${gbak_login[@]}" "$database" "$backup" 2>&1); then
    finish 1 "unchanged: the backup failed, so nothing was converted: $(printf '%s' "$out" | tr -s '\n' ' ')"
  fi
fi

# 3. The run: the guard, the other attachments ended (the guard script),
# the conversion, all in one attachment marked for end_run_attachment.
{
  cat <<EOF
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE ignored INTEGER;
BEGIN
  ignored = RDB\$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_RUN', '$token');
END^
SET TERM ; ^
EOF
  cat "$guard_sql"
  sed "s|^\([[:space:]]*DECLARE module_name VARCHAR(255) = \)'quarvel';|\1'${module//\\/\\\\}';|" "$convert_sql"
} > "$work/run.sql"
grep -qF "DECLARE module_name VARCHAR(255) = '$module';" "$work/run.sql" \
  || finish 1 "unchanged: the module setting is not where this command looks for it in $convert_sql"

guard_set=yes
status=0
timeout -s KILL "$run_seconds" "${isql[@]}" -q "${login[@]}" -ch UTF8 -i "$work/run.sql" "$database" \
  > "$work/run.txt" 2>&1 < /dev/null &
run_pid=$!
wait "$run_pid" || status=$?
run_pid=''
sed -e 's/[[:space:]]*$//' -e '/^$/d' -e '/^=*[[:space:]]*$/d' -e '/^CONSTANT/d' -e '/^QUARVEL_CONVERT[[:space:]]*$/d' "$work/run.txt"
conclude "$status"
