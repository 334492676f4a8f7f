#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016  # SQL names such as rdb$database are not shell expansions
# Moving databases from the legacy declarations to the UDR module, the way
# a DBA does it, on one Firebird host of tools/firebird (its fixtures: the
# embedded root and the private server). Every database lives in
# BUILD/upgrade/, BUILD being the host's work folder, and every check ends
# in the known answers of BUILD/generated/known_answers.sh.
#
#   upgrade.sh fb25-backup BUILD
#       On the Firebird 2.5 host (legacy only): a legacy database with the
#       objects of dependents.sql, which sql/quarvel-convert.sql refuses to
#       touch there, backed up to BUILD/upgrade/legacy-fb25.fbk.
#   upgrade.sh live BUILD
#       On the private server: the conversion refuses while another
#       attachment holds a compiled procedure, changing nothing, and that
#       attachment still answers; once it has gone, or with the database in
#       single-user shutdown, the conversion runs and new attachments get
#       the known answers through every dependent object.
#   upgrade.sh command BUILD [RUNS [MODE [BACKUP]]]
#       On the private server (of MODE, default the host's first; with
#       BACKUP, a legacy backup restored for each database where the host
#       runs no legacy function, and a client that only connects),
#       scripts/convert-database.sh RUNS times (10),
#       each on a new legacy database while a client connects as SYSDBA
#       every 50 ms and calls a dependent procedure, and an attachment that
#       compiled it before stays open: every run converts, ends with the
#       database online and admitting connections, every client either got
#       the known answer or a refusal (none hangs, none sees anything
#       else), and reconnected clients get the known answers through every
#       dependent. The first run takes a backup, which restores to the
#       database as it was. Then a database in multi-user shutdown
#       (converted, left so), a refused run (unchanged, online), and the
#       command interrupted by SIGINT and by SIGTERM during the conversion:
#       the database as it was, online.
#   upgrade.sh guard BUILD [MODE]
#       sql/quarvel-convert-guard.sql alone in the embedded engine and on
#       the private server of MODE: SYSDBA refused with its message,
#       admitted again once isql -nodbtriggers has removed it (the steps
#       by hand).
#   upgrade.sh dialect1 BUILD
#       Dialect-1 databases: sql/quarvel-udr.sql declares into a new one
#       (its 64-bit integers as DOUBLE PRECISION), the seeded routines give
#       the known answers; one with the legacy declarations and every
#       dependent is converted by scripts/convert-database.sh, and its
#       dependents give the known answers.
#   upgrade.sh same BUILD
#       A legacy database converted declares exactly what
#       sql/quarvel-udr.sql declares in a new one: every routine, argument
#       and parameter in RDB$FUNCTIONS, RDB$FUNCTION_ARGUMENTS,
#       RDB$PROCEDURES and RDB$PROCEDURE_PARAMETERS, read generically.
#   upgrade.sh declarations BUILD
#       Declarations under other SQL names and module file names are
#       converted under their names; declarations of another shape, a user
#       who is neither SYSDBA nor the owner, declarations of another
#       module, and a failure before the COMMIT, change nothing, each
#       refusal with its message.
#   upgrade.sh drop BUILD
#       sql/quarvel-udr-drop.sql with a dependent object (refused, names it,
#       drops nothing) and without (drops everything); on UDR declarations,
#       sql/quarvel-udf-drop.sql and sql/quarvel-udf.sql refuse, changing
#       nothing and drawing nothing.
#   upgrade.sh restore-legacy BUILD BACKUP [SAVE]
#       A legacy backup restored on this host, converted by
#       scripts/convert-database.sh in the embedded engine, the known answers;
#       SAVE receives a backup of the converted database.
#   upgrade.sh restore-udr BUILD BACKUP
#       A backup of a converted database restored here, the known answers.
#   upgrade.sh module-missing BUILD UDR_MODULE
#       An engine root whose UDR folder is empty: the conversion refuses; a
#       UDR backup's restore aborts (3.0) or ends with warnings (later
#       versions); with the module copied in afterwards, the known answers.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/../../tools/firebird/lib.sh"
source_dir=$FB_SOURCE

# The longest an attachment held open by a test may live, and the longest
# it may take to answer one statement: a regression into the hang of a
# cached request fails here instead of holding CI.
readonly hold_seconds=180
readonly answer_seconds=20

die() { echo "upgrade.sh: $*" >&2; exit 1; }

failed=0
# fb_check, counting failures instead of stopping.
check() { fb_check "$@" || failed=$((failed + 1)); }
# Whether TEXT holds PIECE, as a check.
check_contains() {
  local name=$1 piece=$2 text=$3
  if [[ $text == *"$piece"* ]]; then
    printf 'ok   %s\n' "$name"
  else
    printf 'FAIL %s\n  wanted: %s\n  in:     %s\n' "$name" "$piece" "$text"
    failed=$((failed + 1))
  fi
}
finish() {
  [ "$failed" -eq 0 ] || die "$failed checks failed"
  echo "all checks passed"
}

# The known answers this test uses, from the build's generated
# known_answers.sh in the folder GENERATED: letters and high, RandomStrE(5,
# 10) and RandomStr(5, 10) (in hexadecimal) from seed 0; draws, the first
# GetRandom(100) values from seed 0.
load_known_answers() {
  # shellcheck source=/dev/null
  source "$1/known_answers.sh"
  # shellcheck disable=SC2154 # set by known_answers.sh
  letters=$ka_fresh_letters_5_to_10_results high=$ka_fresh_high_5_to_10_results
  # shellcheck disable=SC2154
  read -r -a draws <<< "$ka_fresh_five_of_100_results"
}

# The values the objects of check.sql give from seed 0: procedure,
# function, trigger, view (two draws), computed column, table CHECK, domain
# CHECK, each after its SetRandSeed(0).
expected_answers() {
  printf '0 %s 0 %s 0 %s 0 %s %s 0 %s 0 %s 0 %s' "$letters" "$high" "$letters" \
    "${draws[0]}" "${draws[1]}" "${draws[0]}" "${draws[1]}" "${draws[1]}"
}

# Checks the answers of every dependent object through RUNNER (a command
# that runs SQL on standard input against the database).
check_answers() {
  local name=$1
  shift
  check "$name" "$(expected_answers)" "$("$@" < "$here/check.sql" 2>&1 | fb_values | fb_words)"
}

# What the conversion may change, in one line: every routine that is not
# the engine's own (name, legacy flag, module, entry point, engine) and
# every exception. Two equal lines: nothing changed.
catalogue() {
  printf '%s\n' 'set heading off;' \
    "select trim(rdb\$function_name) || ':' || rdb\$legacy_flag || ':' || coalesce(trim(rdb\$module_name), '-') || ':' || coalesce(trim(rdb\$entrypoint), '-') || ':' || coalesce(trim(rdb\$engine_name), '-') from rdb\$functions where coalesce(rdb\$system_flag, 0) = 0 order by 1;" \
    "select 'procedure ' || trim(rdb\$procedure_name) from rdb\$procedures where coalesce(rdb\$system_flag, 0) = 0 order by 1;" \
    "select 'exception ' || trim(rdb\$exception_name) from rdb\$exceptions order by 1;" \
    | "$@" | fb_values | fb_words
}

# The same for Firebird 2.5, whose catalogue has no engine or legacy flag.
catalogue25() {
  printf '%s\n' 'set heading off;' \
    "select trim(rdb\$function_name) || ':' || coalesce(trim(rdb\$module_name), '-') || ':' || coalesce(trim(rdb\$entrypoint), '-') from rdb\$functions where coalesce(rdb\$system_flag, 0) = 0 order by 1;" \
    "select 'procedure ' || trim(rdb\$procedure_name) from rdb\$procedures where coalesce(rdb\$system_flag, 0) = 0 order by 1;" \
    "select 'exception ' || trim(rdb\$exception_name) from rdb\$exceptions order by 1;" \
    | "$@" | fb_values | fb_words
}

# A new database TARGET (a path, or a DSN on the private server) with the
# declarations of INTERFACE (legacy: sql/quarvel-udf.sql, udr:
# sql/quarvel-udr.sql) and every object of dependents.sql and function.sql.
new_database() {
  local sql
  fb_new_database "$1" "$2" > /dev/null || die "cannot make the $2 database $1"
  for sql in "$here/dependents.sql" "$here/function.sql"; do
    fb_sql "$1" -i "$sql" > /dev/null || die "$(basename "$sql") failed on $1"
  done
}

# The conversion through RUNNER; its standard output and error in OUT.
convert() {
  local out=$1
  shift
  "$@" -i "${script:-$source_dir/sql/quarvel-convert.sql}" > "$out" 2>&1
}

# --- an attachment held open: isql fed from a fifo ----------------------------

attachment_pid=''
attachment_fd=''
# Ends the held attachment, if any: end of input, then SIGTERM. Safe to
# call twice; the EXIT trap calls it.
attachment_stop() {
  if [ -n "$attachment_fd" ]; then
    exec {attachment_fd}>&-
    attachment_fd=''
  fi
  if [ -n "$attachment_pid" ]; then
    local i
    for ((i = 0; i < 50; i++)); do
      kill -0 "$attachment_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$attachment_pid" 2>/dev/null || true
    wait "$attachment_pid" 2>/dev/null || true
    attachment_pid=''
  fi
}
trap attachment_stop EXIT

# Opens attachment NAME to the private server's database DSN: isql reading
# BUILD/upgrade/NAME.in (a fifo), its output in BUILD/upgrade/NAME.out.
attachment_start() {
  local name=$1 dsn=$2
  attachment_out=$work/$name.out
  rm -f "$work/$name.in" "$attachment_out"
  mkfifo "$work/$name.in"
  fb_host_commands "$QUARVEL_FB_SERVER_ROOT"
  FIREBIRD=$QUARVEL_FB_SERVER_ROOT FIREBIRD_LOCK=$QUARVEL_FB_SERVER_LOCK \
    timeout -s KILL "$hold_seconds" "${FB_WRAP[@]}" "${FB_ISQL[@]}" -q -u SYSDBA \
    -f "$QUARVEL_FB_PASSWORD_FILE" -ch UTF8 "$dsn" < "$work/$name.in" >> "$attachment_out" 2>&1 &
  attachment_pid=$!
  exec {attachment_fd}> "$work/$name.in"
  printf 'set heading off;\n' >&"$attachment_fd"
}

# Sends SQL to the held attachment, then a mark, and prints what it
# answered before the mark; fails if the mark does not come within
# answer_seconds.
attachment_ask() {
  local sql=$1 mark="mark-$RANDOM-$SECONDS" i
  printf '%s\nselect %s from rdb$database;\n' "$sql" "'$mark'" >&"$attachment_fd"
  for ((i = 0; i < answer_seconds * 10; i++)); do
    if grep -qF "$mark" "$attachment_out"; then
      sed -n "1,/$mark/p" "$attachment_out" | grep -vF "$mark" | fb_values | fb_words
      : > "$attachment_out"
      return 0
    fi
    sleep 0.1
  done
  echo "no answer within $answer_seconds s: $(cat "$attachment_out")"
  return 1
}

# Waits until the server's database DSN has no attachment but the one that
# asks (the server drops a closed attachment a moment after the client).
await_alone() {
  local dsn=$1 i others
  for ((i = 0; i < 100; i++)); do
    others=$(printf 'set heading off;\nselect count(*) from mon$attachments where mon$attachment_id <> current_connection and mon$system_flag = 0;\n' \
      | fb_sql "$dsn" | fb_values)
    [ "$others" != 0 ] || return 0
    sleep 0.1
  done
  die "other attachments stayed on $dsn"
}

# --- the commands ---------------------------------------------------------------

cmd_fb25_backup() {
  local db=$work/legacy.fdb out before
  rm -rf "$work"
  mkdir -p "$work"
  fb_new_database "$db" legacy > /dev/null || die "cannot declare the legacy functions in $db"
  fb_sql "$db" -i "$here/dependents.sql" || die "dependents.sql failed on 2.5"
  check "Firebird 2.5: the procedure gives the first letters" \
    "0 $letters" \
    "$(printf 'set heading off;\nselect SetRandSeed(0) from rdb$database;\nselect s from p_letters;\n' \
      | fb_sql "$db" | fb_values | fb_words)"

  before=$(catalogue25 fb_sql "$db")
  if out=$(fb_sql "$db" -i "$source_dir/sql/quarvel-convert.sql" 2>&1); then
    check "Firebird 2.5: the conversion refuses" "non-zero exit" "exit 0: $out"
  fi
  check_contains "Firebird 2.5: the refusal says why and what to do" \
    "which has no UDR engine. Back the database up here (gbak -b), restore it on Firebird 3.0 or later" "$out"
  check "Firebird 2.5: the refused conversion changed nothing" "$before" \
    "$(catalogue25 fb_sql "$db")"

  fb_host_run "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" gbak -b -user SYSDBA \
    -password "$FBH_embedded_password" "$db" "$work/legacy-fb25.fbk" || die "gbak -b failed on 2.5"
  echo "backup: $work/legacy-fb25.fbk"
  finish
}

cmd_live() {
  fb_load_server "$build"
  mkdir -p "$work"
  local db out before after

  # 1. Attachment A compiled the procedure and stays: the conversion
  #    refuses; after A has gone it converts.
  db=$work/live.fdb
  dsn=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$db
  new_database "$dsn" legacy
  attachment_start live "$dsn"
  check "attachment A: the procedure, legacy" "0 $letters" \
    "$(attachment_ask 'select SetRandSeed(0) from rdb$database; select s from p_letters; commit;')"
  before=$(catalogue fb_sql "$dsn")
  convert "$work/live-refused.txt" fb_sql "$dsn" && die "the conversion ran while A was connected: $(cat "$work/live-refused.txt")"
  out=$(cat "$work/live-refused.txt")
  check_contains "the refusal counts the other attachment" "1 other attachment is connected to this database" "$out"
  check_contains "the refusal says why" "after the change those requests hang a server thread or fail" "$out"
  check_contains "the refusal says how" "or convert with scripts/convert-database.sh DATABASE" "$out"
  after=$(catalogue fb_sql "$dsn")
  check "the refused conversion changed nothing" "$before" "$after"
  check_contains "the catalogue still has the legacy declarations" "GETRANDOM:1:quarvel:GetRandom:-" "$after"
  check "attachment A: the procedure still answers" "0 $letters" \
    "$(attachment_ask 'select SetRandSeed(0) from rdb$database; select s from p_letters; commit;')"
  attachment_stop
  await_alone "$dsn"
  convert "$work/live-converted.txt" fb_sql "$dsn" || die "the conversion failed: $(cat "$work/live-converted.txt")"
  check_contains "A gone: the conversion converts" "converted GETRANDOM: legacy GetRandom of 'quarvel' -> UDR quarvel_udr!GetRandom" \
    "$(cat "$work/live-converted.txt")"
  check_contains "A gone: the catalogue shows the UDR engine" "GETRANDOM:0:-:quarvel_udr!GetRandom:UDR" "$(catalogue fb_sql "$dsn")"
  check_answers "A reconnected: every dependent object gives the known answers" fb_sql "$dsn"

  # 2. The same with the database in single-user shutdown while A is still
  #    connected: the shutdown ends A, the conversion runs, then online.
  db=$work/live-shutdown.fdb
  dsn=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$db
  new_database "$dsn" legacy
  attachment_start live-shutdown "$dsn"
  check "attachment A: the procedure, legacy (shutdown run)" "0 $letters" \
    "$(attachment_ask 'select SetRandSeed(0) from rdb$database; select s from p_letters; commit;')"
  fb_host_run "$QUARVEL_FB_SERVER_ROOT" "$QUARVEL_FB_SERVER_LOCK" gfix -shut single -force 0 \
    -user SYSDBA -fetch_password "$QUARVEL_FB_PASSWORD_FILE" "$dsn" || die "gfix -shut failed"
  convert "$work/live-shutdown.txt" fb_sql "$dsn" || die "the conversion failed in single-user shutdown: $(cat "$work/live-shutdown.txt")"
  fb_host_run "$QUARVEL_FB_SERVER_ROOT" "$QUARVEL_FB_SERVER_LOCK" gfix -online \
    -user SYSDBA -fetch_password "$QUARVEL_FB_PASSWORD_FILE" "$dsn" || die "gfix -online failed"
  check_contains "single-user shutdown: the conversion converts" "converted RANDOMSTRE" \
    "$(cat "$work/live-shutdown.txt")"
  attachment_stop
  check_answers "single-user shutdown, then online: every dependent object gives the known answers" fb_sql "$dsn"
  finish
}

# The host's PROGRAM (default isql; gbak) on the engine root ROOT with the
# lock folder LOCK, as one command for scripts/convert-database.sh
# (QUARVEL_ISQL, QUARVEL_GBAK): the script BUILD/upgrade/NAME.sh.
isql_command() {
  local name=$1 root=$2 lock=$3 program=${4:-isql}
  cat > "$work/$name.sh" <<EOF
#!/usr/bin/env bash
source $(printf '%q' "$FB_LIB_DIR/lib.sh")
fb_load_embedded $(printf '%q' "$build")
fb_host_run $(printf '%q %q' "$root" "$lock") $program "\$@"
EOF
  printf 'bash %s\n' "$work/$name.sh"
}

# A client that connects to DSN as SYSDBA every 50 ms, one connection at a
# time, until the file STOP exists; each connection runs churn_sql (sets
# the seed 0 and calls the procedure p_letters, where the host runs legacy
# functions), whose answer is churn_answer. Connection i's output and exit status go
# to DIR/i.
churn() {
  local dsn=$1 dir=$2 stop=$3 i=0 status
  rm -rf "$dir"
  mkdir -p "$dir"
  while [ ! -e "$stop" ]; do
    i=$((i + 1))
    status=0
    printf 'set heading off;\n%s\n' "$churn_sql" \
      | FB_TIMEOUT=$answer_seconds fb_sql "$dsn" > "$dir/$i" 2>&1 || status=$?
    printf 'exit %s\n' "$status" >> "$dir/$i"
    sleep 0.05
  done
}

# Checks the churn client's connections in DIR: each gave the known answer
# or was refused (by the guard, whose exception may be named or not when the
# refusal meets the COMMIT that drops it, or ended by the command); none hung or got
# anything else; with WIDE yes, some were refused (with WIDE count, only
# counted). NAME prefixes the checks.
check_churn() {
  local name=$1 dir=$2 file answered=0 refused=0 bad=''
  for file in "$dir"/*; do
    if grep -qx 'exit 0' "$file" \
        && [ "$(grep -v '^exit ' "$file" | fb_values | fb_words)" = "$churn_answer" ]; then
      answered=$((answered + 1))
    elif ! grep -qx 'exit 0' "$file" && ! grep -qx 'exit 137' "$file" \
        && grep -qE 'QUARVEL_CONVERT_(BUSY|GUARD)|connection shutdown|Killed by database administrator' "$file"; then
      refused=$((refused + 1))
    else
      bad+=" $(basename "$file"): $(fb_words < "$file")"
    fi
  done
  check "$name: every client connection answered or was refused" "" "$bad"
  check "$name: clients were answered before and after" "yes" \
    "$([ "$answered" -ge 2 ] && echo yes || echo "only $answered")"
  [ "$3" != yes ] || check "$name: the widened gap refused connections" "yes" \
    "$([ "$refused" -ge 1 ] && echo yes || echo "none refused")"
  echo "     ($answered answered, $refused refused)"
}

# The shutdown mode of the database DSN, through a new attachment.
online_state() {
  printf 'set heading off;\nselect mon$shutdown_mode from mon$database;\n' | fb_sql "$1" 2>&1 | fb_values | fb_words
}

# A copy FILE of the conversion script that spends SECONDS before its last
# statement, widening the gap the guard must hold.
slow_conversion() {
  local seconds=$1 file=$2
  sed 's|^/\* 6\. The last statement|EXECUTE BLOCK AS DECLARE t TIMESTAMP; BEGIN t = CAST('"'NOW'"' AS TIMESTAMP); WHILE (DATEDIFF(MILLISECOND FROM t TO CAST('"'NOW'"' AS TIMESTAMP)) < '"$seconds"'000) DO t = t; END^\n&|' \
    "$source_dir/sql/quarvel-convert.sql" > "$file"
  grep -q '^EXECUTE BLOCK AS DECLARE t TIMESTAMP' "$file" \
    || die "the last statement of the conversion is not where the test looks for it"
}

# The legacy database DSN of cmd_command, at the path DB: declared here
# where the host runs legacy functions, else restored from
# legacy_backup (6.0, which cannot call them: nothing may call one there
# before the conversion).
command_database() {
  local dsn=$1 db=$2
  if [ -z "$legacy_backup" ]; then
    new_database "$dsn" legacy
  else
    restore "$legacy_backup" "$db" || die "the restore failed: $(cat "$db.gbak.txt")"
  fi
}

# After a conversion on a host without legacy functions: the PSQL function
# that 2.5 could not have, for check_answers.
add_function() {
  [ -z "$legacy_backup" ] || fb_sql "$1" -i "$here/function.sql" > /dev/null || die "function.sql failed"
}

cmd_command() {
  local runs=${1:-10} mode=${2:-} run db dsn status before last isql churn_pid signal pid i out
  legacy_backup=${3:-}
  churn_sql='select SetRandSeed(0) from rdb$database; select s from p_letters;' churn_answer="0 $letters"
  if [ -n "$legacy_backup" ]; then
    churn_sql='select 1 from rdb$database;' churn_answer=1
  fi
  fb_load_server "$build" "$mode"
  # A folder for each mode: the modes' tests run at once.
  work=$work/command-$QUARVEL_FB_SERVER_MODE
  rm -rf "$work"
  mkdir -p "$work"
  isql=$(isql_command server-isql "$QUARVEL_FB_SERVER_ROOT" "$QUARVEL_FB_SERVER_LOCK")
  local convert_command=(env "QUARVEL_ISQL=$isql"
    "QUARVEL_GBAK=$(isql_command server-gbak "$QUARVEL_FB_SERVER_ROOT" "$QUARVEL_FB_SERVER_LOCK" gbak)"
    bash "$source_dir/scripts/convert-database.sh" --password-file "$QUARVEL_FB_PASSWORD_FILE")

  slow_conversion 1 "$work/convert-slow-1.sql"
  slow_conversion 20 "$work/convert-slow.sql"
  # Every second run widens the gap before the last statement by a second,
  # in which the client's connections meet the guard.
  local script wide
  for ((run = 1; run <= runs; run++)); do
    script=$source_dir/sql/quarvel-convert.sql wide=no
    if [ $((run % 2)) -eq 0 ]; then script=$work/convert-slow-1.sql wide=yes; fi
    # Firebird 6.0.0.2123 admitted every connection during the widened gap
    # in some such runs beside other tests (refusing them in the others):
    # there the refusals are counted, not required (docs/upgrade.md).
    if [ "$wide" = yes ] && [ -n "$legacy_backup" ]; then wide=count; fi
    db=$work/command-$run.fdb
    dsn=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$db
    command_database "$dsn" "$db"
    if [ -z "$legacy_backup" ]; then
      attachment_start "command-$run" "$dsn"
      attachment_ask 'select SetRandSeed(0) from rdb$database; select s from p_letters; commit;' > /dev/null
    fi
    rm -f "$work/churn.stop"
    churn "$dsn" "$work/churn-$run" "$work/churn.stop" &
    churn_pid=$!
    sleep 1
    status=0
    # The first run takes a backup first.
    local backup_option=()
    [ "$run" -ne 1 ] || backup_option=(--backup "$work/before-1.fbk")
    QUARVEL_CONVERT_SQL=$script "${convert_command[@]}" "${backup_option[@]}" "$dsn" \
      > "$work/command-$run.txt" 2>&1 || status=$?
    sleep 1
    touch "$work/churn.stop"
    wait "$churn_pid"
    attachment_stop
    last=$(tail -n 1 "$work/command-$run.txt")
    if [ -n "$legacy_backup" ] && [ "$status" = 1 ] \
        && [[ $last == *"yet this server admitted a new attachment"* ]]; then
      # 6.0 with its guard not in force: refused, unchanged (its legacy
      # dependents are not called: 6.0 cannot run them).
      echo "     (run $run: the guard was not in force; the conversion refused, unchanged)"
      check_contains "run $run: unchanged, the legacy declarations kept" "GETRANDOM:1:quarvel:GetRandom:-" \
        "$(catalogue fb_sql "$dsn")"
      check "run $run: the database is online and admits connections" "0" "$(online_state "$dsn")"
      check_churn "run $run" "$work/churn-$run" count
      rm -f "$db"
      continue
    fi
    check "run $run: the command converts (exit 0)" "exit 0" "exit $status$([ "$status" = 0 ] || fb_words < "$work/command-$run.txt")"
    check_contains "run $run: its last line says so" "convert-database: converted: " "$last"
    check "run $run: the database is online and admits connections" "0" "$(online_state "$dsn")"
    check_churn "run $run" "$work/churn-$run" "$wide"
    add_function "$dsn"
    check_answers "run $run: reconnected, every dependent object gives the known answers" fb_sql "$dsn"
    if [ "$run" -eq 1 ]; then
      rm -f "$work/before-1.fdb"
      fb_host_run "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" gbak -c -user SYSDBA "$work/before-1.fbk" \
        "$work/before-1.fdb" > "$work/before-1.txt" 2>&1 || die "the backup does not restore: $(cat "$work/before-1.txt")"
      check_contains "--backup: the backup holds the legacy declarations from before" \
        "GETRANDOM:1:quarvel:GetRandom:-" "$(catalogue fb_sql "$work/before-1.fdb")"
    fi
    rm -f "$db"
  done

  # A database found in multi-user shutdown (SYSDBA and the owner only):
  # converted, and left in that mode.
  db=$work/command-multi.fdb
  dsn=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$db
  command_database "$dsn" "$db"
  fb_host_run "$QUARVEL_FB_SERVER_ROOT" "$QUARVEL_FB_SERVER_LOCK" gfix -shut multi -force 0 \
    -user SYSDBA -fetch_password "$QUARVEL_FB_PASSWORD_FILE" "$dsn" || die "gfix -shut multi failed"
  status=0
  "${convert_command[@]}" "$dsn" > "$work/command-multi.txt" 2>&1 || status=$?
  check "multi-user shutdown: the command converts" "exit 0" "exit $status"
  check_contains "multi-user shutdown: its last line keeps the mode" "shutdown mode 1 as found" \
    "$(tail -n 1 "$work/command-multi.txt")"
  check "multi-user shutdown: the database is still in it" "1" "$(online_state "$dsn")"
  fb_host_run "$QUARVEL_FB_SERVER_ROOT" "$QUARVEL_FB_SERVER_LOCK" gfix -online \
    -user SYSDBA -fetch_password "$QUARVEL_FB_PASSWORD_FILE" "$dsn" || die "gfix -online failed"
  add_function "$dsn"
  check_answers "multi-user shutdown, then online: every dependent object gives the known answers" fb_sql "$dsn"

  # Refused (a declaration of another shape): unchanged, the guard gone,
  # the reason in the last line. (Where the host runs legacy functions.)
  if [ -z "$legacy_backup" ]; then
    db=$work/command-refused.fdb
    dsn=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$db
    new_database "$dsn" legacy
    printf "declare external function f_rnd integer returns float by value entry_point 'GetRandom' module_name 'quarvel';\ncommit;\n" \
      | fb_sql "$dsn" || die "cannot declare f_rnd"
    before=$(catalogue fb_sql "$dsn")
    status=0
    "${convert_command[@]}" "$dsn" > "$work/command-refused.txt" 2>&1 || status=$?
    check "refused: the command's exit status" 1 "$status"
    check_contains "refused: its last line says so, with the reason" \
      "convert-database: unchanged: the conversion did not commit: quarvel-convert: refused, nothing changed: these declarations do not have the shape" \
      "$(tail -n 1 "$work/command-refused.txt")"
    check "refused: the database is online and admits connections" "0" "$(online_state "$dsn")"
    check "refused: nothing changed, the guard is gone" "$before" "$(catalogue fb_sql "$dsn")"
  fi

  # Interrupted during the conversion: the slow copy, the signal once a
  # connection has met the guard (well within the copy's twenty seconds).
  for signal in INT TERM; do
    db=$work/command-$signal.fdb
    dsn=127.0.0.1/$QUARVEL_FB_SERVER_PORT:$db
    command_database "$dsn" "$db"
    before=$(catalogue fb_sql "$dsn")
    # Job control, so that the command in the background does not ignore
    # SIGINT.
    set -m
    QUARVEL_CONVERT_SQL=$work/convert-slow.sql "${convert_command[@]}" "$dsn" > "$work/command-$signal.txt" 2>&1 &
    pid=$!
    set +m
    for ((i = 0; i < 100; i++)); do
      out=$(printf 'select 1 from rdb$database;\n' | fb_sql "$dsn" 2>&1) || true
      [[ $out != *QUARVEL_CONVERT_BUSY* ]] || break
      sleep 0.1
    done
    if [ -z "$legacy_backup" ]; then
      check_contains "SIG$signal: the guard refuses a connection meanwhile" "QUARVEL_CONVERT_BUSY" "$out"
    else
      # (6.0: not always in force, as above.)
      echo "     (SIG$signal: the guard $([[ $out == *QUARVEL_CONVERT_BUSY* ]] && echo refused || echo "did not refuse") a connection meanwhile)"
    fi
    kill "-$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    last=$(tail -n 1 "$work/command-$signal.txt")
    check "SIG$signal: the command's exit status" "$([ $signal = INT ] && echo 130 || echo 143)" "$status"
    check_contains "SIG$signal: its last line says what it left" \
      "convert-database: interrupted by SIG$signal: unchanged: the conversion did not commit; shutdown mode 0 as found; new attachments are admitted" "$last"
    check "SIG$signal: the database is online and admits connections" "0" "$(online_state "$dsn")"
    check "SIG$signal: nothing changed, the guard is gone" "$before" "$(catalogue fb_sql "$dsn")"
    [ -n "$legacy_backup" ] \
      || check_answers "SIG$signal: the legacy dependents still give the known answers" fb_sql "$dsn"
  done
  finish
}

# Creates the dialect-1 database DB (a path for the embedded engine).
create_dialect1() {
  rm -f "$1"
  printf 'set sql dialect 1;\ncreate database %s;\n' "$(fb_sql_string "$1")" \
    | FB_DATABASE='' fb_isql_embedded > /dev/null || die "cannot create the dialect-1 database $1"
}

cmd_dialect1() {
  mkdir -p "$work"
  local db=$work/dialect1-udr.fdb out
  # sql/quarvel-udr.sql into a new dialect-1 database, its quick check
  # included; the 64-bit integers of the seeded routines are DOUBLE
  # PRECISION there, and exact. A row of (0, 0)-length strings takes two
  # steps: row k + 1's number is draw 2k.
  create_dialect1 "$db"
  fb_declare "$db" "$source_dir/sql/quarvel-udr.sql" > /dev/null || die "sql/quarvel-udr.sql failed in dialect 1"
  check "dialect 1: GetRandomAt's n and SeededRows' row numbers are DOUBLE PRECISION" \
    "GETRANDOMAT N 27 SEEDEDROWS FIRST_ROW 27 SEEDEDROWS ROW_NUM 27" \
    "$(printf '%s\n' 'set heading off;' \
      "select trim(a.rdb\$function_name) || ' ' || trim(a.rdb\$argument_name) || ' ' || f.rdb\$field_type from rdb\$function_arguments a join rdb\$fields f on f.rdb\$field_name = a.rdb\$field_source where a.rdb\$function_name = 'GETRANDOMAT' and a.rdb\$argument_name = 'N';" \
      "select trim(p.rdb\$procedure_name) || ' ' || trim(p.rdb\$parameter_name) || ' ' || f.rdb\$field_type from rdb\$procedure_parameters p join rdb\$fields f on f.rdb\$field_name = p.rdb\$field_source where p.rdb\$procedure_name = 'SEEDEDROWS' and p.rdb\$parameter_name in ('FIRST_ROW', 'ROW_NUM') order by p.rdb\$parameter_type;" \
      | fb_sql "$db" | fb_values | fb_words)"
  check "dialect 1: the seeded routines give the known answers, n and row numbers past 2^32" \
    "${draws[4]} ${draws[4]} 3 ${draws[4]} exact yes" \
    "$(printf '%s\n' 'set heading off;' \
      'select cast(GetRandomAt(0, 4, 100) as integer) from rdb$database;' \
      'select cast(GetRandomAt(0, 4294967300, 100) as integer) from rdb$database;' \
      'select cast(row_num as integer), cast(num as integer) from SeededRowsE(0, 2, 1, 100, 0, 0);' \
      "select iif(row_num = 4294967301, 'exact', 'off'), iif(num = GetRandomAt(0, 8, 100), 'yes', 'no') from SeededRows(0, 4294967300, 1, 100, 0, 0);" \
      | fb_sql "$db" | fb_values | fb_words)"

  if fb_has legacy; then
    # A dialect-1 database with the legacy declarations and their
    # dependents, converted by the command.
    db=$work/dialect1-legacy.fdb
    create_dialect1 "$db"
    fb_declare "$db" "$source_dir/sql/quarvel-udf.sql" > /dev/null || die "sql/quarvel-udf.sql failed in dialect 1"
    for out in "$here/dependents.sql" "$here/function.sql"; do
      fb_sql "$db" -i "$out" > /dev/null || die "$(basename "$out") failed in dialect 1"
    done
    QUARVEL_ISQL=$(isql_command embedded-isql "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK") \
      bash "$source_dir/scripts/convert-database.sh" "$db" > "$work/dialect1.txt" 2>&1 \
      || die "the conversion failed in dialect 1: $(cat "$work/dialect1.txt")"
    check_contains "dialect 1: the command converts" "convert-database: converted: " \
      "$(tail -n 1 "$work/dialect1.txt")"
    check_answers "dialect 1, converted: every dependent object gives the known answers" fb_sql "$db"
  fi
  finish
}

# Every routine of the UDR module declared in the catalogue (entry point
# quarvel_udr!...), one line each, in an order of its own: functions (entry point, engine, deterministic flag, result
# position) and their arguments, procedures and their parameters, each
# argument with its type, sub-type, length, characters, scale, precision,
# character set, collation and nullability, from the argument or its
# domain. Read through RUNNER, for a comparison.
declarations() {
  printf '%s\n' 'set heading off;' 'set list off;' \
    "select 'function ' || trim(f.rdb\$function_name) || ' ' || coalesce(trim(f.rdb\$entrypoint), '-') || ' ' || coalesce(trim(f.rdb\$engine_name), '-') || ' ' || coalesce(f.rdb\$deterministic_flag, 0) || ' ' || coalesce(f.rdb\$return_argument, 0) from rdb\$functions f where f.rdb\$entrypoint starting with 'quarvel_udr!' and f.rdb\$package_name is null order by 1;" \
    "select 'argument ' || trim(a.rdb\$function_name) || ' ' || a.rdb\$argument_position || ' ' || coalesce(trim(a.rdb\$argument_name), '-') || ' ' || coalesce(a.rdb\$field_type, d.rdb\$field_type) || ' ' || coalesce(a.rdb\$field_sub_type, d.rdb\$field_sub_type, 0) || ' ' || coalesce(a.rdb\$field_length, d.rdb\$field_length) || ' ' || coalesce(a.rdb\$character_length, d.rdb\$character_length, 0) || ' ' || coalesce(a.rdb\$field_scale, d.rdb\$field_scale, 0) || ' ' || coalesce(a.rdb\$field_precision, d.rdb\$field_precision, 0) || ' ' || coalesce(a.rdb\$character_set_id, d.rdb\$character_set_id, 0) || ' ' || coalesce(a.rdb\$collation_id, d.rdb\$collation_id, 0) || ' ' || coalesce(a.rdb\$null_flag, d.rdb\$null_flag, 0) || ' ' || coalesce(a.rdb\$mechanism, 0) from rdb\$function_arguments a left join rdb\$fields d on d.rdb\$field_name = a.rdb\$field_source join rdb\$functions f on f.rdb\$function_name = a.rdb\$function_name and f.rdb\$package_name is null where f.rdb\$entrypoint starting with 'quarvel_udr!' and a.rdb\$package_name is null order by 1;" \
    "select 'procedure ' || trim(p.rdb\$procedure_name) || ' ' || coalesce(trim(p.rdb\$entrypoint), '-') || ' ' || coalesce(trim(p.rdb\$engine_name), '-') || ' ' || coalesce(p.rdb\$procedure_type, 0) || ' ' || coalesce(p.rdb\$procedure_inputs, 0) || ' ' || coalesce(p.rdb\$procedure_outputs, 0) from rdb\$procedures p where p.rdb\$entrypoint starting with 'quarvel_udr!' and p.rdb\$package_name is null order by 1;" \
    "select 'parameter ' || trim(q.rdb\$procedure_name) || ' ' || q.rdb\$parameter_type || ' ' || q.rdb\$parameter_number || ' ' || trim(q.rdb\$parameter_name) || ' ' || d.rdb\$field_type || ' ' || coalesce(d.rdb\$field_sub_type, 0) || ' ' || d.rdb\$field_length || ' ' || coalesce(d.rdb\$character_length, 0) || ' ' || coalesce(d.rdb\$field_scale, 0) || ' ' || coalesce(d.rdb\$field_precision, 0) || ' ' || coalesce(d.rdb\$character_set_id, 0) || ' ' || coalesce(q.rdb\$collation_id, d.rdb\$collation_id, 0) || ' ' || coalesce(q.rdb\$null_flag, d.rdb\$null_flag, 0) || ' ' || coalesce(q.rdb\$parameter_mechanism, 0) from rdb\$procedure_parameters q join rdb\$fields d on d.rdb\$field_name = q.rdb\$field_source join rdb\$procedures p on p.rdb\$procedure_name = q.rdb\$procedure_name and p.rdb\$package_name is null where p.rdb\$entrypoint starting with 'quarvel_udr!' and q.rdb\$package_name is null order by 1;" \
    | "$@" | fb_values
}

cmd_same() {
  mkdir -p "$work"
  local converted=$work/same-converted.fdb fresh=$work/same-declared.fdb
  fb_new_database "$fresh" udr > /dev/null || die "sql/quarvel-udr.sql failed"
  fb_new_database "$converted" legacy > /dev/null || die "sql/quarvel-udf.sql failed"
  convert "$work/same.txt" fb_sql "$converted" || die "the conversion failed: $(cat "$work/same.txt")"
  declarations fb_sql "$fresh" > "$work/same-declared.txt"
  declarations fb_sql "$converted" > "$work/same-converted.txt"
  check "the declarations read from the catalogue" "yes" \
    "$(grep -q '^function GETRANDOM quarvel_udr!GetRandom UDR' "$work/same-declared.txt" \
      && grep -q '^parameter ' "$work/same-declared.txt" && echo yes || echo "no: $(fb_words < "$work/same-declared.txt")")"
  check "converted equals declared: every routine, argument and parameter" "" \
    "$(diff "$work/same-declared.txt" "$work/same-converted.txt" | grep '^[<>]' | fb_words)"
  finish
}

cmd_guard() {
  local mode=${1:-} db out target
  mkdir -p "$work"
  # sql/quarvel-convert-guard.sql alone, as the steps by hand begin: every
  # new attachment refused, SYSDBA's too, until it is removed through
  # isql -nodbtriggers; in the embedded engine, then through the server of
  # MODE.
  fb_load_server "$build" "$mode"
  db=$work/guard-$QUARVEL_FB_SERVER_MODE.fdb
  for target in "$db" "127.0.0.1/$QUARVEL_FB_SERVER_PORT:$db"; do
    [ "$target" != "$db" ] || fb_new_database "$db" udr > /dev/null || die "cannot make $db"
    fb_sql "$target" -i "$source_dir/sql/quarvel-convert-guard.sql" > "$work/guard.txt" 2>&1 \
      || die "the guard failed on $target: $(cat "$work/guard.txt")"
    out=$(printf 'select 1 from rdb$database;\n' | fb_sql "$target" 2>&1) \
      && die "SYSDBA got past the guard on $target: $out"
    check_contains "$target: the guard refuses SYSDBA, saying why" \
      "quarvel: this database is being converted to the UDR module; new connections are refused until that ends" "$out"
    printf 'DROP TRIGGER QUARVEL_CONVERT_GUARD; DROP EXCEPTION QUARVEL_CONVERT_BUSY; COMMIT;\n' \
      | fb_sql "$target" -nodbtriggers > "$work/guard-removed.txt" 2>&1 \
      || die "isql -nodbtriggers could not remove the guard: $(cat "$work/guard-removed.txt")"
    check "$target: removed through isql -nodbtriggers, SYSDBA is admitted again" "1" \
      "$(printf 'set heading off;\nselect 1 from rdb$database;\n' | fb_sql "$target" 2>&1 | fb_values)"
  done
  finish
}

cmd_declarations() {
  mkdir -p "$work"
  local db=$work/names.fdb before out

  # Other SQL names, the module named with a suffix, with a full path and
  # in another case, a result of another size and character set, SMALLINT
  # arguments, and a module of another file name.
  fb_create_database "$db" > /dev/null || die "cannot create $db"
  fb_sql "$db" <<EOF || die "the declarations failed"
declare external function rnd integer returns double precision by value
  entry_point 'GetRandom' module_name 'quarvel.so';
declare external function "seed it" integer returns integer by value
  entry_point 'SetRandSeed' module_name $(fb_sql_string "$QUARVEL_FB_UDF_DIR/quarvel.so");
declare external function letters integer, integer, cstring(80) character set utf8
  returns parameter 3 entry_point 'RandomStrE' module_name 'Quarvel';
declare external function small_rnd smallint returns double precision by value
  entry_point 'GetRandom' module_name 'quarvel';
declare external function other_rnd integer returns double precision by value
  entry_point 'GetRandom' module_name 'myrand';
commit;
EOF
  convert "$work/names.txt" fb_sql "$db" || die "the conversion failed: $(cat "$work/names.txt")"
  check "module quarvel: its declarations become UDR under their names; myrand's stays" \
    "GETRANDOMAT:0:-:quarvel_udr!GetRandomAt:UDR GETRANDOMEXPONENTIAL:0:-:quarvel_udr!GetRandomExponential:UDR GETRANDOMEXPONENTIALAT:0:-:quarvel_udr!GetRandomExponentialAt:UDR GETRANDOMNORMAL:0:-:quarvel_udr!GetRandomNormal:UDR GETRANDOMNORMALAT:0:-:quarvel_udr!GetRandomNormalAt:UDR INSAMPLE:0:-:quarvel_udr!InSample:UDR LETTERS:0:-:quarvel_udr!RandomStrE:UDR OTHER_RND:1:myrand:GetRandom:- PERMUTEAT:0:-:quarvel_udr!PermuteAt:UDR RND:0:-:quarvel_udr!GetRandom:UDR SMALL_RND:0:-:quarvel_udr!GetRandom:UDR seed it:0:-:quarvel_udr!SetRandSeed:UDR procedure RANDOMROWS procedure RANDOMROWSE procedure SEEDEDROWS procedure SEEDEDROWSE" \
    "$(catalogue fb_sql "$db")"
  check_contains "the report keeps the declared types" \
    "converted LETTERS: legacy RandomStrE of 'Quarvel' -> UDR quarvel_udr!RandomStrE (min_length INTEGER, max_length INTEGER) RETURNS VARCHAR(80) CHARACTER SET UTF8" \
    "$(cat "$work/names.txt")"
  sed "s/DECLARE module_name VARCHAR(255) = 'quarvel';/DECLARE module_name VARCHAR(255) = 'myrand';/" \
    "$source_dir/sql/quarvel-convert.sql" > "$work/convert-myrand.sql"
  grep -q "= 'myrand';" "$work/convert-myrand.sql" || die "the module setting is not where the test looks for it"
  script=$work/convert-myrand.sql convert "$work/myrand.txt" fb_sql "$db" \
    || die "the conversion of myrand failed: $(cat "$work/myrand.txt")"
  check_contains "module myrand (the setting): its declaration converts" \
    "OTHER_RND:0:-:quarvel_udr!GetRandom:UDR" "$(catalogue fb_sql "$db")"
  check_contains "the procedures are kept, not declared twice" \
    "kept RANDOMROWS: already declared from quarvel_udr" "$(cat "$work/myrand.txt")"
  check "the converted names give the known answers" \
    "0 ${draws[0]} 0 $letters 0 ${draws[0]} ${draws[1]}" \
    "$(printf '%s\n' 'set heading off;' \
      'select "seed it"(0) from rdb$database;' 'select cast(rnd(100) as integer) from rdb$database;' \
      'select "seed it"(0) from rdb$database;' 'select letters(5, 10) from rdb$database;' \
      'select "seed it"(0) from rdb$database;' 'select cast(small_rnd(100) as integer) from rdb$database;' \
      'select cast(other_rnd(100) as integer) from rdb$database;' | fb_sql "$db" | fb_values | fb_words)"
  convert "$work/again.txt" fb_sql "$db" || die "the second conversion failed: $(cat "$work/again.txt")"
  check_contains "run again, it finds nothing to convert" "nothing to convert" "$(cat "$work/again.txt")"

  # Declarations of another shape: refused, each named, nothing changed.
  db=$work/shapes.fdb
  fb_create_database "$db" > /dev/null || die "cannot create $db"
  fb_sql "$db" <<'EOF' || die "the declarations failed"
declare external function GetRandom integer returns double precision by value
  entry_point 'GetRandom' module_name 'quarvel';
declare external function f_rnd integer returns float by value
  entry_point 'GetRandom' module_name 'quarvel';
declare external function u_str integer, integer, cstring(10) character set utf8
  returns parameter 3 entry_point 'RandomStr' module_name 'quarvel';
declare external function two_seed integer, integer returns integer by value
  entry_point 'SetRandSeed' module_name 'quarvel';
commit;
EOF
  before=$(catalogue fb_sql "$db")
  convert "$work/shapes.txt" fb_sql "$db" && die "declarations of another shape were converted"
  out=$(cat "$work/shapes.txt")
  check_contains "another shape: a FLOAT result is named" "F_RND (GetRandom): its result is not DOUBLE PRECISION" "$out"
  check_contains "another shape: RandomStr in UTF8 is named" "U_STR (RandomStr): its result is in UTF8" "$out"
  check_contains "another shape: two arguments are named" "TWO_SEED (SetRandSeed): it takes 2 arguments" "$out"
  check "another shape: nothing changed, the usable GETRANDOM neither" "$before" "$(catalogue fb_sql "$db")"

  # Refusals before anything changes, each with its message: a user who is
  # neither SYSDBA nor the owner (the script, and the command), and a
  # database whose declarations name another module (the setting named).
  db=$work/refusals.fdb
  fb_create_database "$db" > /dev/null || die "cannot create $db"
  fb_sql "$db" <<'EOF' || die "the declarations failed"
declare external function GetRandom integer returns double precision by value
  entry_point 'GetRandom' module_name 'myrand';
commit;
EOF
  before=$(catalogue fb_sql "$db")
  FB_USER=APPUSER convert "$work/not-admin.txt" fb_sql "$db" && die "the conversion ran for APPUSER"
  check_contains "not SYSDBA nor the owner: refused, saying who may" \
    "quarvel-convert: refused, nothing changed: run it as SYSDBA or as the database's owner" "$(cat "$work/not-admin.txt")"
  check "not SYSDBA nor the owner: nothing created, nothing changed" "$before" "$(catalogue fb_sql "$db")"
  out=$(QUARVEL_ISQL=$(isql_command embedded-isql "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK") \
    bash "$source_dir/scripts/convert-database.sh" --user APPUSER "$db" 2>&1) \
    && die "the command ran for APPUSER: $out"
  check_contains "not SYSDBA nor the owner: the command refuses, saying who may" \
    "convert-database: unchanged: APPUSER is neither SYSDBA nor the database's owner" "$(printf '%s' "$out" | tail -n 1)"
  convert "$work/other-module.txt" fb_sql "$db" && die "the conversion ran without declarations of its module"
  check_contains "another module's declarations: refused, naming the setting and the module" \
    "the module_name setting at the top of this script, but declares their entry points in the module 'myrand'" \
    "$(cat "$work/other-module.txt")"
  check "another module's declarations: nothing changed" "$before" "$(catalogue fb_sql "$db")"
  out=$(QUARVEL_ISQL=$(isql_command embedded-isql "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK") \
    bash "$source_dir/scripts/convert-database.sh" --module 'C:\fb\UDF\MyRand.dll' "$db" 2>&1) \
    || die "the command with --module failed: $out"
  check_contains "--module names it (here as a Windows path): the command converts its declarations" \
    "GETRANDOM:0:-:quarvel_udr!GetRandom:UDR" "$(catalogue fb_sql "$db")"

  # A guard that is committed but not in force (its trigger lets every
  # attachment in, as 6.0 at times did): the conversion's own new
  # attachment is admitted, and it refuses, changing nothing.
  db=$work/weak-guard.fdb
  new_database "$db" legacy
  fb_sql "$db" <<'EOF' || die "the weak guard failed"
set term ^ ;
create trigger quarvel_convert_guard active on connect position 0 as begin end^
set term ; ^
commit;
EOF
  before=$(catalogue fb_sql "$db")
  convert "$work/weak-guard.txt" fb_sql "$db" && die "the conversion ran although its guard admitted it"
  check_contains "a guard not in force: refused, saying so" \
    "the guard trigger QUARVEL_CONVERT_GUARD is committed, yet this server admitted a new attachment" \
    "$(cat "$work/weak-guard.txt")"
  check "a guard not in force: nothing changed" "$before" "$(catalogue fb_sql "$db")"

  # A failure after the conversion's ALTERs and before its COMMIT (made
  # here by a statement put in front of the end): nothing is left half-done.
  db=$work/failure.fdb
  new_database "$db" legacy
  before=$(catalogue fb_sql "$db")
  sed 's|^COMMIT^$|SELECT 1 / 0 FROM RDB$DATABASE^\n&|' \
    "$source_dir/sql/quarvel-convert.sql" > "$work/convert-failing.sql"
  grep -q '^SELECT 1 / 0' "$work/convert-failing.sql" || die "the end of the conversion is not where the test looks for it"
  script=$work/convert-failing.sql convert "$work/failure.txt" fb_sql "$db" \
    && die "the failing conversion succeeded"
  check_contains "a failure before the COMMIT is reported" "divide by zero" "$(cat "$work/failure.txt")"
  check "a failure before the COMMIT leaves the legacy declarations and nothing else" \
    "$before" "$(catalogue fb_sql "$db")"
  finish
}

cmd_drop() {
  mkdir -p "$work"
  local db=$work/drop.fdb before out routines
  routines="GETRANDOM:0:-:quarvel_udr!GetRandom:UDR GETRANDOMAT:0:-:quarvel_udr!GetRandomAt:UDR GETRANDOMEXPONENTIAL:0:-:quarvel_udr!GetRandomExponential:UDR GETRANDOMEXPONENTIALAT:0:-:quarvel_udr!GetRandomExponentialAt:UDR GETRANDOMNORMAL:0:-:quarvel_udr!GetRandomNormal:UDR GETRANDOMNORMALAT:0:-:quarvel_udr!GetRandomNormalAt:UDR INITRANDOM:0:-:quarvel_udr!InitRandom:UDR INSAMPLE:0:-:quarvel_udr!InSample:UDR PERMUTEAT:0:-:quarvel_udr!PermuteAt:UDR RANDOMSTR:0:-:quarvel_udr!RandomStr:UDR RANDOMSTRE:0:-:quarvel_udr!RandomStrE:UDR SETRANDSEED:0:-:quarvel_udr!SetRandSeed:UDR procedure RANDOMROWS procedure RANDOMROWSE procedure SEEDEDROWS procedure SEEDEDROWSE"
  fb_create_database "$db" > /dev/null || die "cannot create $db"
  fb_sql "$db" -i "$source_dir/sql/quarvel-udr.sql" > /dev/null || die "sql/quarvel-udr.sql failed"
  fb_sql "$db" <<'EOF' || die "the dependent objects failed"
create view v_draw (g) as select GetRandom(100) from rdb$database;
set term ^ ;
create procedure p_rows returns (s varchar(255)) as
begin
  for select str from RandomRowsE(2, 0, 1, 3) into :s do suspend;
end^
set term ; ^
commit;
EOF
  before=$(catalogue fb_sql "$db")
  check_contains "the UDR declarations" "$routines" "${before/procedure P_ROWS /}"
  fb_sql "$db" -i "$source_dir/sql/quarvel-udr-drop.sql" > "$work/drop-refused.txt" 2>&1 \
    && die "the drop script succeeded with dependent objects: $(cat "$work/drop-refused.txt")"
  out=$(cat "$work/drop-refused.txt")
  check_contains "with dependents: the view is named" "view V_DRAW uses GETRANDOM" "$out"
  check_contains "with dependents: the procedure is named" "procedure P_ROWS uses RANDOMROWSE" "$out"
  check "with dependents: nothing is dropped" "$before" "$(catalogue fb_sql "$db")"

  # The legacy scripts on these UDR declarations: refused, nothing dropped
  # or declared, and sql/quarvel-udf.sql's quick check draws nothing.
  fb_sql "$db" -i "$source_dir/sql/quarvel-udf-drop.sql" > "$work/udf-drop-refused.txt" 2>&1 \
    && die "sql/quarvel-udf-drop.sql dropped UDR declarations: $(cat "$work/udf-drop-refused.txt")"
  check_contains "UDR declarations: sql/quarvel-udf-drop.sql refuses, naming the UDR drop script" \
    "quarvel-udf-drop: refused, nothing dropped: GETRANDOM, SETRANDSEED, INITRANDOM, RANDOMSTR, RANDOMSTRE in this database are UDR functions, not the legacy declarations that this script removes. Drop them with sql/quarvel-udr-drop.sql." \
    "$(fb_words < "$work/udf-drop-refused.txt")"
  check "UDR declarations: sql/quarvel-udf-drop.sql dropped nothing" "$before" "$(catalogue fb_sql "$db")"
  fb_sql "$db" -i "$source_dir/sql/quarvel-udf.sql" > "$work/udf-again.out" 2> "$work/udf-again.txt" \
    && die "sql/quarvel-udf.sql ran on a database that declares the functions"
  check_contains "declared already: sql/quarvel-udf.sql refuses and says so" \
    "quarvel-udf: refused, nothing changed and nothing drawn: this database declares GETRANDOM" "$(cat "$work/udf-again.txt")"
  check "declared already: sql/quarvel-udf.sql's quick check did not run" "" "$(fb_values < "$work/udf-again.out")"
  check "declared already: sql/quarvel-udf.sql changed nothing" "$before" "$(catalogue fb_sql "$db")"

  printf 'drop view v_draw;\ndrop procedure p_rows;\ncommit;\n' | fb_sql "$db" || die "cannot drop the dependents"
  fb_sql "$db" -i "$source_dir/sql/quarvel-udr-drop.sql" > "$work/drop.txt" 2>&1 \
    || die "the drop script failed: $(cat "$work/drop.txt")"
  check "without dependents: everything is dropped" "" "$(catalogue fb_sql "$db")"
  if fb_has legacy; then
    # The way back once nothing depends: the legacy declarations again.
    fb_sql "$db" -i "$source_dir/sql/quarvel-udf.sql" > "$work/udf.txt" 2>&1 \
      || die "sql/quarvel-udf.sql failed after the drop: $(cat "$work/udf.txt")"
    check_contains "then the legacy declarations" "GETRANDOM:1:quarvel:GetRandom:-" "$(catalogue fb_sql "$db")"
  fi
  finish
}

# Makes BUILD/upgrade/NAME a copy of the embedded root with a lock folder
# of its own, and points QUARVEL_FB_ROOT and QUARVEL_FB_LOCK at it; the
# caller then changes its configuration.
private_root() {
  local root=$work/$1 entry
  rm -rf "$root"
  mkdir -p "$root/lock"
  # Not the lock folder: other tests' engines make and remove files there
  # while this copy runs.
  for entry in "$QUARVEL_FB_ROOT"/* "$QUARVEL_FB_ROOT"/.[!.]*; do
    [ -e "$entry" ] && [ "$entry" != "$QUARVEL_FB_LOCK" ] || continue
    cp -a "$entry" "$root/"
  done
  QUARVEL_FB_ROOT=$root QUARVEL_FB_LOCK=$root/lock
}

# Sets KEY = VALUE in FILE, the active line for KEY replaced.
set_conf() {
  local file=$1 key=$2 value=$3
  sed -i "/^[[:space:]]*${key}[[:space:]]*=/d" "$file"
  printf '%s = %s\n' "$key" "$value" >> "$file"
}

# Restores the backup BACKUP (copied into BUILD/upgrade first, where every
# host's engine can read it) as DB with the embedded engine of the root set
# in QUARVEL_FB_ROOT; gbak's output in DB.gbak.txt. GBAK_MODE is -c, or
# -rep to replace DB.
restore() {
  local backup=$1 db=$2
  cp "$backup" "$work/$(basename "$db").fbk"
  rm -f "$db.gbak.txt"
  [ "${GBAK_MODE:--c}" != -c ] || rm -f "$db"
  fb_host_run "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" gbak "${GBAK_MODE:--c}" -user SYSDBA \
    "$work/$(basename "$db").fbk" "$db" > "$db.gbak.txt" 2>&1
}

cmd_restore_legacy() {
  local backup=$1 save=${2:-}
  mkdir -p "$work"
  local db=$work/restored-legacy.fdb
  # The new server as the later versions ship it: no legacy function may
  # load (UdfAccess = None), so gbak may warn about the procedures and
  # triggers that call one; the conversion needs none of them to run.
  private_root restore-root
  set_conf "$QUARVEL_FB_ROOT/firebird.conf" UdfAccess None
  restore "$backup" "$db" || die "the restore failed: $(cat "$db.gbak.txt")"
  check_contains "restored: the legacy functions cannot run here" "Statement failed" \
    "$(printf 'select GetRandom(100) from rdb$database;\n' | fb_sql "$db" 2>&1)"
  # The command, on a local path: the embedded engine of that root.
  QUARVEL_ISQL=$(isql_command restore-isql "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK") \
    bash "$source_dir/scripts/convert-database.sh" "$db" > "$work/restored-legacy.txt" 2>&1 \
    || die "the conversion failed: $(cat "$work/restored-legacy.txt")"
  check_contains "restored: the command converts" "converted RANDOMSTRE" "$(cat "$work/restored-legacy.txt")"
  check_contains "restored: its last line says so" "convert-database: converted: " \
    "$(tail -n 1 "$work/restored-legacy.txt")"
  fb_new_database "$work/restored-declared.fdb" udr > /dev/null || die "sql/quarvel-udr.sql failed"
  check "restored and converted: it declares what sql/quarvel-udr.sql declares" \
    "$(declarations fb_sql "$work/restored-declared.fdb" | fb_words)" "$(declarations fb_sql "$db" | fb_words)"
  # Firebird 2.5 had no PSQL functions: one is added now, for the check.
  fb_sql "$db" -i "$here/function.sql" || die "function.sql failed"
  check_answers "restored and converted: every dependent object gives the known answers" fb_sql "$db"
  if [ -n "$save" ]; then
    fb_host_run "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" gbak -b -user SYSDBA "$db" "$save" \
      || die "the backup of the converted database failed"
    echo "backup of the converted database: $save"
  fi
  finish
}

cmd_restore_udr() {
  local backup=$1
  mkdir -p "$work"
  local db=$work/restored-udr.fdb
  restore "$backup" "$db" || die "the restore failed: $(cat "$db.gbak.txt")"
  check_answers "a converted database's backup restored: every dependent object gives the known answers" fb_sql "$db"
  finish
}

cmd_module_missing() {
  local module=$1 mode=warn
  # Firebird 3.0's gbak aborts a restore whose UDR module it cannot load.
  [ "${FBH_series%%.*}" -ge 4 ] || mode=abort
  mkdir -p "$work"
  local udr=$work/no-module-udr legacy=$work/no-module-legacy.fdb
  local restored=$work/no-module-restored.fdb original=$work/no-module-original.fdb
  local before status out

  # The UDR database to back up, made where the module is.
  new_database "$original" udr
  fb_host_run "$QUARVEL_FB_ROOT" "$QUARVEL_FB_LOCK" gbak -b -user SYSDBA "$original" "$work/udr.fbk" \
    || die "the backup failed"

  # A copy of the embedded root whose UDR folder is empty.
  private_root no-module-root
  rm -rf "$udr"
  mkdir -p "$udr"
  sed -i "s|^\([[:space:]]*path[[:space:]]*=\).*|\1 $udr|" "$QUARVEL_FB_ROOT/plugins.conf"
  grep -q "path = $udr" "$QUARVEL_FB_ROOT/plugins.conf" || die "no UDR path in $QUARVEL_FB_ROOT/plugins.conf"

  if fb_has legacy; then
    new_database "$legacy" legacy
    before=$(catalogue fb_sql "$legacy")
    convert "$work/no-module.txt" fb_sql "$legacy" && die "the conversion ran without the UDR module"
    check_contains "no module: the conversion refuses and says what to do" \
      "the server cannot load the UDR module quarvel_udr" "$(cat "$work/no-module.txt")"
    check "no module: the refused conversion changed nothing" "$before" "$(catalogue fb_sql "$legacy")"
  fi

  status=0
  restore "$work/udr.fbk" "$restored" || status=$?
  out=$(cat "$restored.gbak.txt")
  if [ "$mode" = abort ]; then
    check "no module: the restore aborts" "1" "$([ "$status" -ne 0 ] && echo 1 || echo "exit $status")"
    check_contains "no module: gbak says why" "UDR module not loaded" "$out"
  else
    check "no module: the restore ends" "exit 0" "exit $status"
    check_contains "no module: gbak warns" "WARNING:function" "$out"
    check_contains "no module: gbak names what is missing" "module name or entrypoint could not be found" "$out"
    check_contains "no module: a call fails cleanly" "UDR module not loaded" \
      "$(printf 'select SetRandSeed(0) from rdb$database;\n' | fb_sql "$restored" 2>&1)"
  fi

  # The module copied in afterwards.
  install -m 644 "$module" "$udr/"
  if [ "$mode" = abort ]; then
    GBAK_MODE=-rep restore "$work/udr.fbk" "$restored" \
      || die "the restore failed with the module in place: $(cat "$restored.gbak.txt")"
  fi
  check_answers "module copied in: the restored database gives the known answers" fb_sql "$restored"
  if fb_has legacy; then
    convert "$work/no-module-after.txt" fb_sql "$legacy" \
      || die "the conversion failed with the module in place: $(cat "$work/no-module-after.txt")"
    check_answers "module copied in: the conversion runs, the known answers" fb_sql "$legacy"
  fi
  finish
}

[ $# -ge 2 ] || die "usage: upgrade.sh fb25-backup|live|command|guard|dialect1|same|declarations|drop|restore-legacy|restore-udr|module-missing ..."
command=$1
build=$2
work=$build/upgrade
fb_load_embedded "$build"
load_known_answers "$build/generated"
case $command in
  fb25-backup) cmd_fb25_backup ;;
  live) cmd_live ;;
  guard) cmd_guard "${3:-}" ;;
  same) cmd_same ;;
  dialect1) cmd_dialect1 ;;
  command) cmd_command "${3:-}" "${4:-}" "${5:-}" ;;
  declarations) cmd_declarations ;;
  drop) cmd_drop ;;
  restore-legacy) cmd_restore_legacy "$3" "${4:-}" ;;
  restore-udr) cmd_restore_udr "$3" ;;
  module-missing) cmd_module_missing "$3" ;;
  *) die "unknown command $command" ;;
esac
