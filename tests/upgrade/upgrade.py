#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Moving databases from the legacy declarations to the UDR module, the way a
DBA does it, on one Firebird host of tools/firebird (its fixtures: the
embedded root and the private server). Every database lives in WORK/upgrade/,
WORK being the host's work folder, and every check ends in the known answers
of WORK/generated/known_answers.json.

  upgrade.py fb25-backup WORK
      On the Firebird 2.5 host (legacy only): a legacy database with the
      objects of dependents.sql, which sql/quarvel-convert.sql refuses to
      touch there, backed up to WORK/upgrade/legacy-fb25.fbk.
  upgrade.py live WORK
      On the private server: the conversion refuses while another attachment
      holds a compiled procedure, changing nothing, and that attachment still
      answers; once it has gone, or with the database in single-user
      shutdown, the conversion runs and new attachments get the known answers
      through every dependent object.
  upgrade.py command WORK [RUNS [MODE [BACKUP]]]
      On the private server (of MODE, default the host's first; with BACKUP,
      a legacy backup restored for each database where the host runs no
      legacy function, and a client that only connects),
      scripts/convert-database.sh RUNS times (10), each on a new legacy
      database while a client connects as SYSDBA every 50 ms and calls a
      dependent procedure, and an attachment that compiled it before stays
      open: every run converts, ends with the database online and admitting
      connections, every client either got the known answer or a refusal
      (none hangs, none sees anything else), and reconnected clients get the
      known answers through every dependent. The first run takes a backup,
      which restores to the database as it was. Then a database in
      multi-user shutdown (converted, left so), a refused run (unchanged,
      online), and the command interrupted by SIGINT and by SIGTERM during
      the conversion: the database as it was, online.
  upgrade.py guard WORK [MODE]
      sql/quarvel-convert-guard.sql alone in the embedded engine and on the
      private server of MODE: SYSDBA refused with its message, admitted again
      once isql -nodbtriggers has removed it (the steps by hand).
  upgrade.py dialect1 WORK
      Dialect-1 databases: sql/quarvel-udr.sql declares into a new one (its
      64-bit integers as DOUBLE PRECISION), the seeded routines give the
      known answers; one with the legacy declarations and every dependent is
      converted by scripts/convert-database.sh, and its dependents give the
      known answers.
  upgrade.py same WORK
      A legacy database converted declares exactly what sql/quarvel-udr.sql
      declares in a new one: every routine, argument and parameter in
      RDB$FUNCTIONS, RDB$FUNCTION_ARGUMENTS, RDB$PROCEDURES and
      RDB$PROCEDURE_PARAMETERS, read generically.
  upgrade.py declarations WORK
      Declarations under other SQL names and module file names are converted
      under their names; declarations of another shape, a user who is neither
      SYSDBA nor the owner, declarations of another module, and a failure
      before the COMMIT, change nothing, each refusal with its message.
  upgrade.py drop WORK
      sql/quarvel-udr-drop.sql with a dependent object (refused, names it,
      drops nothing) and without (drops everything); on UDR declarations,
      sql/quarvel-udf-drop.sql and sql/quarvel-udf.sql refuse, changing
      nothing and drawing nothing.
  upgrade.py restore-legacy WORK BACKUP [SAVE]
      A legacy backup restored on this host, converted by
      scripts/convert-database.sh in the embedded engine, the known answers;
      SAVE receives a backup of the converted database.
  upgrade.py restore-udr WORK BACKUP
      A backup of a converted database restored here, the known answers.
  upgrade.py module-missing WORK UDR_MODULE
      An engine root whose UDR folder is empty: the conversion refuses; a UDR
      backup's restore aborts (3.0) or ends with warnings (later versions);
      with the module copied in afterwards, the known answers.
"""
import difflib
import os
import pathlib
import queue
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
HARNESS = pathlib.Path(fb.__file__).resolve()
CONVERT_SQL = fb.SOURCE / "sql" / "quarvel-convert.sql"
CONVERT_COMMAND = fb.SOURCE / "scripts" / "convert-database.sh"

# The longest an attachment held open by a test may live, and the longest it
# may take to answer one statement: a regression into the hang of a cached
# request fails here instead of holding CI.
HOLD_SECONDS = 180
ANSWER_SECONDS = 20

# How the last line of a convert-database.sh run that converted begins.
CONVERTED = "convert-database: converted: "
# How the legacy declaration of GetRandom shows in Site.catalogue().
LEGACY_GETRANDOM = "GETRANDOM:1:quarvel:GetRandom:-"
# What a held attachment runs to compile and call the dependent procedure
# from the seed 0.
LETTERS_SQL = "select SetRandSeed(0) from rdb$database; select s from p_letters; commit;"


def flat(text):
    """isql output after "set heading off" as one line: its values (lines
    stripped, empty ones dropped) joined by single blanks, column padding
    squeezed, the form in which these checks compare query results."""
    return fb.words("\n".join(fb.values(text)))


def last_line(path):
    """The last line of the file PATH, "" when it is empty."""
    lines = pathlib.Path(path).read_text(errors="replace").splitlines()
    return lines[-1] if lines else ""


def signal_status(returncode):
    """A process's exit status as a shell reports it: 128 + N for one that
    signal N ended."""
    return 128 - returncode if returncode < 0 else returncode


class Answers:
    """The known answers this test uses, from the build's known_answers.json:
    letters and high, RandomStrE(5, 10) and RandomStr(5, 10) (in
    hexadecimal) from seed 0; draws, the first GetRandom(100) values from
    seed 0, as isql shows them."""

    def __init__(self, work):
        answers = fb.known_answers(work)["answers"]
        self.letters = answers["fresh_letters_5_to_10"]["calls"][0]["text"]
        self.high = answers["fresh_high_5_to_10"]["calls"][0]["bytes"]
        self.draws = ["%d" % call["value"] for call in answers["fresh_five_of_100"]["calls"]]

    def dependents(self):
        """The values the objects of check.sql give from seed 0: procedure,
        function, trigger, view (two draws), computed column, table CHECK,
        domain CHECK, each after its SetRandSeed(0)."""
        d = self.draws
        return " ".join(["0", self.letters, "0", self.high, "0", self.letters,
                         "0", d[0], d[1], "0", d[0], "0", d[1], "0", d[1]])


class Site:
    """The databases of one engine root of the host's work folder: paths go
    to the embedded engine of ROOT (with its lock folder LOCK; None for the
    work folder's own embedded root, named "embedded"), DSNs to the private
    server whose port they name. Runs the SQL, and the host's programs, of the checks."""

    def __init__(self, work, root=None, lock=None):
        self.work = work.on_root(root, lock) if root else work
        self.root = self.work.embedded.root
        self.lock = self.work.embedded.lock

    def sql(self, target, sql="", args=(), user=None):
        """Runs SQL (or the script that ARGS name with -i) on TARGET; the
        Result. USER logs into a path's engine as another user."""
        target = str(target)
        if fb.is_dsn(target):
            return self.work.sql(target, sql, args=tuple(args))
        return self.work.isql(sql, database=target, user=user, args=tuple(args))

    def script(self, target, path, args=(), user=None):
        """Runs the isql script PATH on TARGET; the Result."""
        return self.sql(target, "", args=("-i", str(path)) + tuple(args), user=user)

    def run(self, program, args):
        """Runs the host's PROGRAM (gbak, gfix) on this root; the Result."""
        return self.work.run(program, [str(a) for a in args])

    def catalogue(self, target, legacy_flag=True):
        """What the conversion may change, in one line: every routine that
        is not the engine's own (name, legacy flag, module, entry point,
        engine) and every exception. Two equal lines: nothing changed.
        Without LEGACY_FLAG, for Firebird 2.5, whose catalogue has no
        engine or legacy flag: name, module and entry point."""
        function = ("trim(rdb$function_name) || ':' || rdb$legacy_flag || ':' || "
                    "coalesce(trim(rdb$module_name), '-') || ':' || coalesce(trim(rdb$entrypoint), '-') "
                    "|| ':' || coalesce(trim(rdb$engine_name), '-')") if legacy_flag else (
                    "trim(rdb$function_name) || ':' || coalesce(trim(rdb$module_name), '-') || ':' "
                    "|| coalesce(trim(rdb$entrypoint), '-')")
        return flat(self.sql(target, "\n".join([
            "set heading off;",
            "select %s from rdb$functions where coalesce(rdb$system_flag, 0) = 0 order by 1;" % function,
            "select 'procedure ' || trim(rdb$procedure_name) from rdb$procedures "
            "where coalesce(rdb$system_flag, 0) = 0 order by 1;",
            "select 'exception ' || trim(rdb$exception_name) from rdb$exceptions order by 1;",
            ""])).stdout)

    def declarations(self, target):
        """Every routine of the UDR module declared in the catalogue (entry
        point quarvel_udr!...), one line each, in an order of its own:
        functions (entry point, engine, deterministic flag, result position)
        and their arguments, procedures and their parameters, each argument
        with its type, sub-type, length, characters, scale, precision,
        character set, collation and nullability, from the argument or its
        domain. For a comparison."""
        return fb.values(self.sql(target, "\n".join([
            "set heading off;", "set list off;",
            "select 'function ' || trim(f.rdb$function_name) || ' ' || "
            "coalesce(trim(f.rdb$entrypoint), '-') || ' ' || coalesce(trim(f.rdb$engine_name), '-') "
            "|| ' ' || coalesce(f.rdb$deterministic_flag, 0) || ' ' || "
            "coalesce(f.rdb$return_argument, 0) from rdb$functions f where f.rdb$entrypoint "
            "starting with 'quarvel_udr!' and f.rdb$package_name is null order by 1;",
            "select 'argument ' || trim(a.rdb$function_name) || ' ' || a.rdb$argument_position "
            "|| ' ' || coalesce(trim(a.rdb$argument_name), '-') || ' ' || "
            "coalesce(a.rdb$field_type, d.rdb$field_type) || ' ' || "
            "coalesce(a.rdb$field_sub_type, d.rdb$field_sub_type, 0) || ' ' || "
            "coalesce(a.rdb$field_length, d.rdb$field_length) || ' ' || "
            "coalesce(a.rdb$character_length, d.rdb$character_length, 0) || ' ' || "
            "coalesce(a.rdb$field_scale, d.rdb$field_scale, 0) || ' ' || "
            "coalesce(a.rdb$field_precision, d.rdb$field_precision, 0) || ' ' || "
            "coalesce(a.rdb$character_set_id, d.rdb$character_set_id, 0) || ' ' || "
            "coalesce(a.rdb$collation_id, d.rdb$collation_id, 0) || ' ' || "
            "coalesce(a.rdb$null_flag, d.rdb$null_flag, 0) || ' ' || coalesce(a.rdb$mechanism, 0) "
            "from rdb$function_arguments a left join rdb$fields d on "
            "d.rdb$field_name = a.rdb$field_source join rdb$functions f on "
            "f.rdb$function_name = a.rdb$function_name and f.rdb$package_name is null "
            "where f.rdb$entrypoint starting with 'quarvel_udr!' and a.rdb$package_name is null "
            "order by 1;",
            "select 'procedure ' || trim(p.rdb$procedure_name) || ' ' || "
            "coalesce(trim(p.rdb$entrypoint), '-') || ' ' || coalesce(trim(p.rdb$engine_name), '-') "
            "|| ' ' || coalesce(p.rdb$procedure_type, 0) || ' ' || "
            "coalesce(p.rdb$procedure_inputs, 0) || ' ' || coalesce(p.rdb$procedure_outputs, 0) "
            "from rdb$procedures p where p.rdb$entrypoint starting with 'quarvel_udr!' and "
            "p.rdb$package_name is null order by 1;",
            "select 'parameter ' || trim(q.rdb$procedure_name) || ' ' || q.rdb$parameter_type "
            "|| ' ' || q.rdb$parameter_number || ' ' || trim(q.rdb$parameter_name) || ' ' || "
            "d.rdb$field_type || ' ' || coalesce(d.rdb$field_sub_type, 0) || ' ' || "
            "d.rdb$field_length || ' ' || coalesce(d.rdb$character_length, 0) || ' ' || "
            "coalesce(d.rdb$field_scale, 0) || ' ' || coalesce(d.rdb$field_precision, 0) || ' ' "
            "|| coalesce(d.rdb$character_set_id, 0) || ' ' || "
            "coalesce(q.rdb$collation_id, d.rdb$collation_id, 0) || ' ' || "
            "coalesce(q.rdb$null_flag, d.rdb$null_flag, 0) || ' ' || "
            "coalesce(q.rdb$parameter_mechanism, 0) from rdb$procedure_parameters q join "
            "rdb$fields d on d.rdb$field_name = q.rdb$field_source join rdb$procedures p on "
            "p.rdb$procedure_name = q.rdb$procedure_name and p.rdb$package_name is null "
            "where p.rdb$entrypoint starting with 'quarvel_udr!' and q.rdb$package_name is null "
            "order by 1;",
            ""])).stdout)

    def online_state(self, target):
        """The shutdown mode of the database TARGET, through a new
        attachment (its error text when none is admitted)."""
        return flat(self.sql(target, "set heading off;\n"
                             "select mon$shutdown_mode from mon$database;\n").output)

    def restore(self, folder, backup, db, replace=False):
        """Restores BACKUP (copied into FOLDER first, where every host's
        engine can read it) as DB, in place of DB with REPLACE (gbak -rep);
        gbak's output goes to DB.gbak.txt as well. The Result."""
        db = pathlib.Path(db)
        copy = pathlib.Path(folder) / (db.name + ".fbk")
        shutil.copyfile(backup, copy)
        if not replace and db.exists():
            db.unlink()
        result = self.run("gbak", ["-rep" if replace else "-c", "-user", "SYSDBA", copy, db])
        pathlib.Path(str(db) + ".gbak.txt").write_text(result.output)
        return result

    def isql_command(self, folder, name, program="isql"):
        """The host's PROGRAM (isql, gbak) on this root as one command for
        scripts/convert-database.sh (QUARVEL_ISQL, QUARVEL_GBAK, which it
        splits at blanks): the script FOLDER/NAME.sh, run by bash."""
        path = pathlib.Path(folder) / (name + ".sh")
        command = [sys.executable, str(HARNESS), "run", str(self.work.path), program,
                   "--root", str(self.root), "--lock", str(self.lock)]
        # Written whole under another name first: tests that run at once
        # write the same script, and one may be reading it meanwhile.
        part = path.with_name("%s.%d" % (path.name, os.getpid()))
        part.write_text("#!/usr/bin/env bash\nexec %s -- \"$@\"\n"
                        % " ".join(shlex.quote(c) for c in command))
        os.replace(part, path)
        return "bash %s" % path

    def convert_command(self, folder, args, out=None):
        """Runs scripts/convert-database.sh with ARGS on this root's
        embedded engine (its isql as QUARVEL_ISQL, in FOLDER); its output
        goes to the file OUT as well. The exit status and the output."""
        name = self.root.name + "-isql"
        env = dict(os.environ, QUARVEL_ISQL=self.isql_command(folder, name))
        env.pop("QUARVEL_CONVERT_SQL", None)
        done = subprocess.run(["bash", str(CONVERT_COMMAND)] + [str(a) for a in args], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = done.stdout.decode("utf-8", "replace")
        if out is not None:
            pathlib.Path(out).write_text(output)
        return done.returncode, output

    def gfix(self, server, dsn, *options):
        """Runs the host's gfix with OPTIONS on the server's database DSN
        as SYSDBA; fb.Failure if it fails."""
        must(self.run("gfix", list(options) + ["-user", "SYSDBA", "-fetch_password",
                                               server.password_file, dsn]),
             "gfix %s failed" % " ".join(options))


class Checks(fb.Report):
    """The checks of one command: fb.Report, and whether a text holds a
    piece."""

    def contains(self, name, piece, text):
        """Checks that TEXT holds PIECE."""
        if piece in text:
            return self.ok(name)
        return self.fail(name, "  wanted: %s\n  in:     %s" % (piece, text))


class Attachment:
    """An attachment held open to a server's database: isql reading from a
    pipe, its output read by a thread. Ended after HOLD_SECONDS at the
    latest; use it as a context manager so that it always ends."""

    def __init__(self, work, dsn, mode=None):
        server = work.server(mode)
        self.proc = work.popen(
            "isql", ["-q", "-u", "SYSDBA", "-f", str(server.password_file), "-ch", "UTF8", dsn],
            root=server.root, lock=server.lock, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.limit = threading.Timer(HOLD_SECONDS, fb.stop_group, (self.proc, 0))
        self.limit.daemon = True
        self.limit.start()
        self.marks = 0
        self._send("set heading off;\n")

    def _read(self):
        """Moves isql's output, line by line, into the queue."""
        for line in self.proc.stdout:
            self.lines.put(line.decode("utf-8", "replace"))
        self.lines.put(None)

    def _send(self, text):
        """Writes TEXT to isql's input; False once isql has gone."""
        try:
            self.proc.stdin.write(text.encode())
            self.proc.stdin.flush()
            return True
        except (BrokenPipeError, ValueError):
            return False

    def ask(self, sql):
        """Sends SQL, then a mark, and returns what the attachment answered
        before the mark, flattened; raises fb.Failure with what came if the
        mark does not come within ANSWER_SECONDS."""
        self.marks += 1
        mark = "mark-%d-%d" % (os.getpid(), self.marks)
        got = []
        self._send("%s\nselect '%s' from rdb$database;\n" % (sql, mark))
        deadline = time.monotonic() + ANSWER_SECONDS
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise fb.Failure("no answer within %d s: %s" % (ANSWER_SECONDS, "".join(got)))
            if mark in line:
                return flat("".join(got))
            got.append(line)

    def stop(self):
        """Ends the attachment: end of input, five seconds to leave, then
        SIGTERM to its process group. Safe to call twice."""
        self.limit.cancel()
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            fb.stop_group(self.proc)
        self.reader.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def await_alone(site, dsn):
    """Waits until the server's database DSN has no attachment but the one
    that asks (the server drops a closed attachment a moment after the
    client); fb.Failure after ten seconds."""
    for _ in range(100):
        others = site.sql(dsn, "set heading off;\nselect count(*) from mon$attachments where "
                          "mon$attachment_id <> current_connection and mon$system_flag = 0;\n")
        if others.values == ["0"]:
            return
        time.sleep(0.1)
    raise fb.Failure("other attachments stayed on %s" % dsn)


def new_database(work, target, interface):
    """A new database TARGET (a path for WORK's embedded engine, or a DSN on
    the private server) with the declarations of INTERFACE
    (legacy, udr) and every object of dependents.sql and function.sql."""
    work.new_database(str(target), interface)
    for sql in ("dependents.sql", "function.sql"):
        result = Site(work).script(target, HERE / sql)
        if not result.ok:
            raise fb.Failure("%s failed on %s: %s" % (sql, target, result.output))


def must(result, what):
    """RESULT, or fb.Failure saying WHAT failed, with its output."""
    return result.must(what)


def refused(result, what):
    """RESULT of a run that has to fail, or fb.Failure saying WHAT happened
    instead, with its output."""
    if result.ok:
        raise fb.Failure("%s: %s" % (what, result.output))
    return result


def converted_copy(source, target, pattern, insert, what):
    """Writes TARGET, a copy of the conversion script SOURCE with the line
    INSERT put before the first line that matches PATTERN (a regular
    expression); fb.Failure naming WHAT when no line matches."""
    text, count = re.subn(pattern, lambda m: insert + "\n" + m.group(0),
                          pathlib.Path(source).read_text(), count=1, flags=re.M)
    if count != 1:
        raise fb.Failure("%s is not where the test looks for it" % what)
    pathlib.Path(target).write_text(text)


def slow_conversion(seconds, target):
    """A copy TARGET of the conversion script that spends SECONDS before its
    last statement, widening the gap the guard must hold."""
    converted_copy(CONVERT_SQL, target, r"^/\* 6\. The last statement",
                   "EXECUTE BLOCK AS DECLARE t TIMESTAMP; BEGIN t = CAST('NOW' AS TIMESTAMP); "
                   "WHILE (DATEDIFF(MILLISECOND FROM t TO CAST('NOW' AS TIMESTAMP)) < %d000) "
                   "DO t = t; END^" % seconds,
                   "the last statement of the conversion")


def private_root(work, name):
    """Makes WORK/upgrade/NAME a copy of the embedded root with a lock
    folder of its own; the Site of that root, whose configuration the caller
    then changes."""
    embedded = work.embedded
    root = work.path / "upgrade" / name
    shutil.rmtree(root, ignore_errors=True)
    (root / "lock").mkdir(parents=True)
    # Not the lock folder: other tests' engines make and remove files there
    # while this copy runs.
    for entry in embedded.root.iterdir():
        if entry == embedded.lock:
            continue
        if entry.is_dir() and not entry.is_symlink():
            shutil.copytree(entry, root / entry.name, symlinks=True)
        else:
            shutil.copy2(entry, root / entry.name, follow_symlinks=False)
    return Site(work, root, root / "lock")


def set_conf(path, key, value):
    """Sets KEY = VALUE in the configuration file PATH, the active line for
    KEY replaced."""
    path = pathlib.Path(path)
    keep = [line for line in path.read_text().splitlines(True)
            if not re.match(r"\s*%s\s*=" % re.escape(key), line)]
    path.write_text("".join(keep) + "%s = %s\n" % (key, value))


def convert(site, target, out, script=CONVERT_SQL, user=None):
    """The conversion script SCRIPT on TARGET; its output in the file OUT.
    The Result (must() for a conversion that has to succeed, refused() for
    one that has to fail)."""
    result = site.script(target, script, user=user)
    pathlib.Path(out).write_text(result.output)
    return result


# --- the commands ---------------------------------------------------------------


def cmd_fb25_backup(work):
    """fb25-backup WORK: the legacy database refused by the conversion on
    2.5, backed up for the other hosts."""
    ka, report, site = Answers(work), Checks(), Site(work)
    folder = work.path / "upgrade"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    db = folder / "legacy.fdb"
    work.new_database(str(db), "legacy")
    must(site.script(db, HERE / "dependents.sql"), "dependents.sql failed on 2.5")
    report.check("Firebird 2.5: the procedure gives the first letters", "0 " + ka.letters,
                 flat(site.sql(db, "set heading off;\nselect SetRandSeed(0) from rdb$database;\n"
                               "select s from p_letters;\n").stdout))

    before = site.catalogue(db, legacy_flag=False)
    result = site.script(db, CONVERT_SQL)
    if result.ok:
        report.check("Firebird 2.5: the conversion refuses", "non-zero exit", "exit 0: " + result.output)
    report.contains("Firebird 2.5: the refusal says why and what to do",
                    "which has no UDR engine. Back the database up here (gbak -b), restore it on "
                    "Firebird 3.0 or later", result.output)
    report.check("Firebird 2.5: the refused conversion changed nothing", before, site.catalogue(db, legacy_flag=False))

    must(site.run("gbak", ["-b", "-user", "SYSDBA", "-password", work.host.embedded_password,
                           db, folder / "legacy-fb25.fbk"]), "gbak -b failed on 2.5")
    print("backup: %s" % (folder / "legacy-fb25.fbk"))
    return report.summary()


def cmd_live(work):
    """live WORK: the conversion against a live attachment on the private
    server."""
    ka, report, site = Answers(work), Checks(), Site(work)
    server = work.server()
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)

    # 1. Attachment A compiled the procedure and stays: the conversion
    #    refuses; after A has gone it converts.
    dsn = server.dsn_of(folder / "live.fdb")
    new_database(work, dsn, "legacy")
    with Attachment(work, dsn) as attachment:
        report.check("attachment A: the procedure, legacy", "0 " + ka.letters, attachment.ask(LETTERS_SQL))
        before = site.catalogue(dsn)
        out = refused(convert(site, dsn, folder / "live-refused.txt"),
                      "the conversion ran while A was connected").output
        report.contains("the refusal counts the other attachment",
                        "1 other attachment is connected to this database", out)
        report.contains("the refusal says why",
                        "after the change those requests hang a server thread or fail", out)
        report.contains("the refusal says how",
                        "or convert with scripts/convert-database.sh DATABASE", out)
        after = site.catalogue(dsn)
        report.check("the refused conversion changed nothing", before, after)
        report.contains("the catalogue still has the legacy declarations", LEGACY_GETRANDOM, after)
        report.check("attachment A: the procedure still answers", "0 " + ka.letters,
                     attachment.ask(LETTERS_SQL))
    await_alone(site, dsn)
    out = must(convert(site, dsn, folder / "live-converted.txt"), "the conversion failed").output
    report.contains("A gone: the conversion converts",
                    "converted GETRANDOM: legacy GetRandom of 'quarvel' -> UDR quarvel_udr!GetRandom", out)
    report.contains("A gone: the catalogue shows the UDR engine",
                    "GETRANDOM:0:-:quarvel_udr!GetRandom:UDR", site.catalogue(dsn))
    check_answers(report, ka, site, dsn, "A reconnected: every dependent object gives the known answers")

    # 2. The same with the database in single-user shutdown while A is still
    #    connected: the shutdown ends A, the conversion runs, then online.
    dsn = server.dsn_of(folder / "live-shutdown.fdb")
    new_database(work, dsn, "legacy")
    server_site = Site(work, server.root, server.lock)
    with Attachment(work, dsn) as attachment:
        report.check("attachment A: the procedure, legacy (shutdown run)", "0 " + ka.letters,
                     attachment.ask(LETTERS_SQL))
        server_site.gfix(server, dsn, "-shut", "single", "-force", "0")
        out = must(convert(site, dsn, folder / "live-shutdown.txt"),
                   "the conversion failed in single-user shutdown").output
        server_site.gfix(server, dsn, "-online")
        report.contains("single-user shutdown: the conversion converts", "converted RANDOMSTRE", out)
    check_answers(report, ka, site, dsn,
                  "single-user shutdown, then online: every dependent object gives the known answers")
    return report.summary()


def check_answers(report, ka, site, target, name):
    """Checks the answers of every dependent object of TARGET (check.sql)."""
    report.check(name, ka.dependents(), flat(site.script(target, HERE / "check.sql").output))


class Churn:
    """A client that connects to DSN as SYSDBA every 50 ms, one connection at
    a time, until stopped; each connection runs SQL (after "set heading
    off"), whose answer should be ANSWER. Keeps each connection's output
    and exit status, and writes them to DIR/i as well."""

    # What a refused connection shows: the guard (whose exception may be
    # named or not when the refusal meets the COMMIT that drops it), or the
    # command ending it.
    REFUSED = re.compile(r"QUARVEL_CONVERT_(BUSY|GUARD)|connection shutdown|"
                         r"Killed by database administrator")

    def __init__(self, work, mode, dsn, folder, sql, answer):
        self.site, self.mode, self.dsn = Site(work), mode, dsn
        self.folder, self.sql, self.answer = pathlib.Path(folder), sql, answer
        self.results = []
        self.halt = threading.Event()
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        """The client's loop."""
        while not self.halt.is_set():
            try:
                result = self.site.work.server_isql("set heading off;\n%s\n" % self.sql, dsn=self.dsn,
                                                    mode=self.mode, timeout=ANSWER_SECONDS)
                output, status = result.output, signal_status(result.returncode)
            except Exception as error:  # a hang ended by the time limit, or a failure to start
                output, status = "no answer: %s\n" % error, 137
            self.results.append((output, status))
            (self.folder / str(len(self.results))).write_text("%sexit %d\n" % (output, status))
            time.sleep(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.halt.set()
        self.thread.join()

    def check(self, report, name, wide):
        """Checks the connections: each gave the known answer or was refused
        (none hung, killed at the time limit, or got anything else); with
        WIDE "yes", some were refused (with WIDE "count", only counted).
        NAME prefixes the checks."""
        answered = refused = 0
        bad = ""
        for i, (output, status) in enumerate(self.results, 1):
            if status == 0 and flat(output) == self.answer:
                answered += 1
            elif status not in (0, 137) and self.REFUSED.search(output):
                refused += 1
            else:
                bad += " %d: %s" % (i, fb.words("%s\nexit %d" % (output, status)))
        report.check(name + ": every client connection answered or was refused", "", bad)
        report.check(name + ": clients were answered before and after", "yes",
                     "yes" if answered >= 2 else "only %d" % answered)
        if wide == "yes":
            report.check(name + ": the widened gap refused connections", "yes",
                         "yes" if refused >= 1 else "none refused")
        print("     (%d answered, %d refused)" % (answered, refused))


def cmd_command(work, runs="10", mode=None, legacy_backup=None):
    """command WORK [RUNS [MODE [BACKUP]]]: scripts/convert-database.sh on
    the private server under a client that connects every 50 ms."""
    ka, report, site = Answers(work), Checks(), Site(work)
    runs = int(runs or 10)
    legacy_backup = legacy_backup or None
    churn_sql = "select SetRandSeed(0) from rdb$database; select s from p_letters;"
    churn_answer = "0 " + ka.letters
    if legacy_backup:
        churn_sql, churn_answer = "select 1 from rdb$database;", "1"
    server = work.server(mode or None)
    mode = server.mode
    # The command must take SIGINT as from a terminal: a program started in
    # the background of a shell ignores it, and so would its children.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    # A folder for each mode: the modes' tests run at once.
    folder = work.path / "upgrade" / ("command-" + mode)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    server_site = Site(work, server.root, server.lock)
    environment = dict(os.environ)
    environment.pop("QUARVEL_CONVERT_SQL", None)
    environment["QUARVEL_ISQL"] = server_site.isql_command(folder, "server-isql")
    environment["QUARVEL_GBAK"] = server_site.isql_command(folder, "server-gbak", "gbak")
    command = ["bash", str(CONVERT_COMMAND), "--password-file", str(server.password_file)]

    def dsn_of(name):
        """The DSN of the database FOLDER/NAME.fdb on the server, and its path."""
        db = folder / (name + ".fdb")
        return server.dsn_of(db), db

    def start(dsn, out, script=None, options=()):
        """Starts the command on DSN in a session of its own (so that it
        takes SIGINT), its output in the file OUT; the Popen."""
        env = dict(environment)
        if script is not None:
            env["QUARVEL_CONVERT_SQL"] = str(script)
        with open(out, "wb") as sink:
            return subprocess.Popen(command + list(options) + [dsn], env=env, stdin=subprocess.DEVNULL,
                                    stdout=sink, stderr=subprocess.STDOUT, start_new_session=True)

    def run_command(dsn, out, script=None, options=()):
        """Runs the command on DSN to its end; its exit status."""
        proc = start(dsn, out, script, options)
        try:
            return signal_status(proc.wait())
        finally:
            if proc.poll() is None:
                fb.stop_group(proc)

    def database(dsn, db):
        """The legacy database DSN at the path DB: declared here where the
        host runs legacy functions, else restored from the legacy backup
        (6.0, which cannot call them: nothing may call one there before the
        conversion)."""
        if legacy_backup:
            result = site.restore(folder, legacy_backup, db)
            if not result.ok:
                raise fb.Failure("the restore failed: " + result.output)
        else:
            new_database(work, dsn, "legacy")

    def add_function(dsn):
        """After a conversion on a host without legacy functions: the PSQL
        function that 2.5 could not have, for check_answers."""
        if legacy_backup:
            must(site.script(dsn, HERE / "function.sql"), "function.sql failed")

    slow_conversion(1, folder / "convert-slow-1.sql")
    slow_conversion(20, folder / "convert-slow.sql")
    # Every second run widens the gap before the last statement by a second,
    # in which the client's connections meet the guard.
    for run in range(1, runs + 1):
        script, wide = CONVERT_SQL, "no"
        if run % 2 == 0:
            script, wide = folder / "convert-slow-1.sql", "yes"
        # Firebird 6.0.0.2123 admitted every connection during the widened
        # gap in some such runs beside other tests (refusing them in the
        # others): there the refusals are counted, not required
        # (docs/upgrade.md).
        if wide == "yes" and legacy_backup:
            wide = "count"
        dsn, db = dsn_of("command-%d" % run)
        out = folder / ("command-%d.txt" % run)
        database(dsn, db)
        attachment = None
        try:
            if not legacy_backup:
                attachment = Attachment(work, dsn, mode)
                attachment.ask(LETTERS_SQL)
            with Churn(work, mode, dsn, folder / ("churn-%d" % run), churn_sql, churn_answer) as churn:
                time.sleep(1)
                # The first run takes a backup first.
                options = ["--backup", str(folder / "before-1.fbk")] if run == 1 else []
                status = run_command(dsn, out, script, options)
                time.sleep(1)
        finally:
            if attachment is not None:
                attachment.stop()
        last = last_line(out)
        if legacy_backup and status == 1 and "yet this server admitted a new attachment" in last:
            # 6.0 with its guard not in force: refused, unchanged (its legacy
            # dependents are not called: 6.0 cannot run them).
            print("     (run %d: the guard was not in force; the conversion refused, unchanged)" % run)
            report.contains("run %d: unchanged, the legacy declarations kept" % run, LEGACY_GETRANDOM,
                            site.catalogue(dsn))
            report.check("run %d: the database is online and admits connections" % run, "0",
                         site.online_state(dsn))
            churn.check(report, "run %d" % run, "count")
            db.unlink(missing_ok=True)
            continue
        report.check("run %d: the command converts (exit 0)" % run, "exit 0",
                     "exit %d" % status + ("" if status == 0 else ": " + fb.words(out.read_text())))
        report.contains("run %d: its last line says so" % run, CONVERTED, last)
        report.check("run %d: the database is online and admits connections" % run, "0",
                     site.online_state(dsn))
        churn.check(report, "run %d" % run, wide)
        add_function(dsn)
        check_answers(report, ka, site, dsn,
                      "run %d: reconnected, every dependent object gives the known answers" % run)
        if run == 1:
            before_db = folder / "before-1.fdb"
            before_db.unlink(missing_ok=True)
            result = site.run("gbak", ["-c", "-user", "SYSDBA", folder / "before-1.fbk", before_db])
            (folder / "before-1.txt").write_text(result.output)
            if not result.ok:
                raise fb.Failure("the backup does not restore: " + result.output)
            report.contains("--backup: the backup holds the legacy declarations from before",
                            LEGACY_GETRANDOM, site.catalogue(before_db))
        db.unlink(missing_ok=True)

    # A database found in multi-user shutdown (SYSDBA and the owner only):
    # converted, and left in that mode.
    dsn, db = dsn_of("command-multi")
    database(dsn, db)
    server_site.gfix(server, dsn, "-shut", "multi", "-force", "0")
    out = folder / "command-multi.txt"
    report.check("multi-user shutdown: the command converts", "exit 0", "exit %d" % run_command(dsn, out))
    report.contains("multi-user shutdown: its last line keeps the mode", "shutdown mode 1 as found",
                    last_line(out))
    report.check("multi-user shutdown: the database is still in it", "1", site.online_state(dsn))
    server_site.gfix(server, dsn, "-online")
    add_function(dsn)
    check_answers(report, ka, site, dsn,
                  "multi-user shutdown, then online: every dependent object gives the known answers")

    # Refused (a declaration of another shape): unchanged, the guard gone,
    # the reason in the last line. (Where the host runs legacy functions.)
    if not legacy_backup:
        dsn, db = dsn_of("command-refused")
        new_database(work, dsn, "legacy")
        must(site.sql(dsn, "declare external function f_rnd integer returns float by value "
                      "entry_point 'GetRandom' module_name 'quarvel';\ncommit;\n"), "cannot declare f_rnd")
        before = site.catalogue(dsn)
        out = folder / "command-refused.txt"
        report.check("refused: the command's exit status", 1, run_command(dsn, out))
        report.contains("refused: its last line says so, with the reason",
                        "convert-database: unchanged: the conversion did not commit: quarvel-convert: "
                        "refused, nothing changed: these declarations do not have the shape",
                        last_line(out))
        report.check("refused: the database is online and admits connections", "0", site.online_state(dsn))
        report.check("refused: nothing changed, the guard is gone", before, site.catalogue(dsn))

    # Interrupted during the conversion: the slow copy, the signal once a
    # connection has met the guard (well within the copy's twenty seconds).
    for name, number, code in (("INT", signal.SIGINT, 130), ("TERM", signal.SIGTERM, 143)):
        dsn, db = dsn_of("command-" + name)
        database(dsn, db)
        before = site.catalogue(dsn)
        out = folder / ("command-%s.txt" % name)
        proc = start(dsn, out, folder / "convert-slow.sql")
        try:
            for _ in range(100):
                seen = site.sql(dsn, "select 1 from rdb$database;\n").output
                if "QUARVEL_CONVERT_BUSY" in seen:
                    break
                time.sleep(0.1)
            if not legacy_backup:
                report.contains("SIG%s: the guard refuses a connection meanwhile" % name,
                                "QUARVEL_CONVERT_BUSY", seen)
            else:
                # (6.0: not always in force, as above.)
                print("     (SIG%s: the guard %s a connection meanwhile)"
                      % (name, "refused" if "QUARVEL_CONVERT_BUSY" in seen else "did not refuse"))
            proc.send_signal(number)
            status = signal_status(proc.wait())
        finally:
            if proc.poll() is None:
                fb.stop_group(proc)
        report.check("SIG%s: the command's exit status" % name, code, status)
        report.contains("SIG%s: its last line says what it left" % name,
                        "convert-database: interrupted by SIG%s: unchanged: the conversion did not "
                        "commit; shutdown mode 0 as found; new attachments are admitted" % name,
                        last_line(out))
        report.check("SIG%s: the database is online and admits connections" % name, "0",
                     site.online_state(dsn))
        report.check("SIG%s: nothing changed, the guard is gone" % name, before, site.catalogue(dsn))
        if not legacy_backup:
            check_answers(report, ka, site, dsn,
                          "SIG%s: the legacy dependents still give the known answers" % name)
    return report.summary()


def create_dialect1(work, db):
    """Creates the dialect-1 database DB (a path for the embedded engine)."""
    pathlib.Path(db).unlink(missing_ok=True)
    must(work.isql("set sql dialect 1;\ncreate database %s;\n" % fb.sql_string(str(db)), database=""),
         "cannot create the dialect-1 database %s" % db)


def cmd_dialect1(work):
    """dialect1 WORK: the declarations and the conversion in dialect-1
    databases."""
    ka, report, site = Answers(work), Checks(), Site(work)
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    draws = ka.draws
    # sql/quarvel-udr.sql into a new dialect-1 database, its quick check
    # included; the 64-bit integers of the seeded routines are DOUBLE
    # PRECISION there, and exact. A row of (0, 0)-length strings takes two
    # steps: row k + 1's number is draw 2k.
    db = folder / "dialect1-udr.fdb"
    create_dialect1(work, db)
    work.declare(str(db), fb.declarations("udr"))
    report.check(
        "dialect 1: GetRandomAt's n and SeededRows' row numbers are DOUBLE PRECISION",
        "GETRANDOMAT N 27 SEEDEDROWS FIRST_ROW 27 SEEDEDROWS ROW_NUM 27",
        flat(site.sql(db, "\n".join([
            "set heading off;",
            "select trim(a.rdb$function_name) || ' ' || trim(a.rdb$argument_name) || ' ' || "
            "f.rdb$field_type from rdb$function_arguments a join rdb$fields f on "
            "f.rdb$field_name = a.rdb$field_source where a.rdb$function_name = 'GETRANDOMAT' and "
            "a.rdb$argument_name = 'N';",
            "select trim(p.rdb$procedure_name) || ' ' || trim(p.rdb$parameter_name) || ' ' || "
            "f.rdb$field_type from rdb$procedure_parameters p join rdb$fields f on "
            "f.rdb$field_name = p.rdb$field_source where p.rdb$procedure_name = 'SEEDEDROWS' and "
            "p.rdb$parameter_name in ('FIRST_ROW', 'ROW_NUM') order by p.rdb$parameter_type;",
            ""])).stdout))
    report.check(
        "dialect 1: the seeded routines give the known answers, n and row numbers past 2^32",
        "%s %s 3 %s exact yes" % (draws[4], draws[4], draws[4]),
        flat(site.sql(db, "\n".join([
            "set heading off;",
            "select cast(GetRandomAt(0, 4, 100) as integer) from rdb$database;",
            "select cast(GetRandomAt(0, 4294967300, 100) as integer) from rdb$database;",
            "select cast(row_num as integer), cast(num as integer) from SeededRowsE(0, 2, 1, 100, 0, 0);",
            "select iif(row_num = 4294967301, 'exact', 'off'), iif(num = GetRandomAt(0, 8, 100), "
            "'yes', 'no') from SeededRows(0, 4294967300, 1, 100, 0, 0);",
            ""])).stdout))

    if work.host.has("legacy"):
        # A dialect-1 database with the legacy declarations and their
        # dependents, converted by the command.
        db = folder / "dialect1-legacy.fdb"
        create_dialect1(work, db)
        work.declare(str(db), fb.declarations("legacy"))
        for sql in ("dependents.sql", "function.sql"):
            must(site.script(db, HERE / sql), "%s failed in dialect 1" % sql)
        status, out = site.convert_command(folder, [db], folder / "dialect1.txt")
        if status != 0:
            raise fb.Failure("the conversion failed in dialect 1: " + out)
        report.contains("dialect 1: the command converts", CONVERTED, last_line(folder / "dialect1.txt"))
        check_answers(report, ka, site, db,
                      "dialect 1, converted: every dependent object gives the known answers")
    return report.summary()


def cmd_same(work):
    """same WORK: a converted database declares what sql/quarvel-udr.sql
    declares."""
    report, site = Checks(), Site(work)
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    converted, fresh = folder / "same-converted.fdb", folder / "same-declared.fdb"
    work.new_database(str(fresh), "udr")
    work.new_database(str(converted), "legacy")
    must(convert(site, converted, folder / "same.txt"), "the conversion failed")
    declared = site.declarations(fresh)
    conversion = site.declarations(converted)
    (folder / "same-declared.txt").write_text("".join(line + "\n" for line in declared))
    (folder / "same-converted.txt").write_text("".join(line + "\n" for line in conversion))
    generic = (any(line.startswith("function GETRANDOM quarvel_udr!GetRandom UDR") for line in declared)
               and any(line.startswith("parameter ") for line in declared))
    report.check("the declarations read from the catalogue", "yes",
                 "yes" if generic else "no: " + fb.words("\n".join(declared)))
    differences = [("< " if line[0] == "-" else "> ") + line[2:]
                   for line in difflib.ndiff(declared, conversion) if line[:2] in ("- ", "+ ")]
    report.check("converted equals declared: every routine, argument and parameter", "",
                 fb.words("\n".join(differences)))
    return report.summary()


def cmd_guard(work, mode=None):
    """guard WORK [MODE]: the guard alone, in the embedded engine and on the
    private server of MODE."""
    report, site = Checks(), Site(work)
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    # sql/quarvel-convert-guard.sql alone, as the steps by hand begin: every
    # new attachment refused, SYSDBA's too, until it is removed through isql
    # -nodbtriggers; in the embedded engine, then through the server of MODE.
    server = work.server(mode or None)
    db = folder / ("guard-%s.fdb" % server.mode)
    work.new_database(str(db), "udr")
    for target in (str(db), server.dsn_of(db)):
        result = site.script(target, fb.SOURCE / "sql" / "quarvel-convert-guard.sql")
        (folder / "guard.txt").write_text(result.output)
        must(result, "the guard failed on %s" % target)
        result = site.sql(target, "select 1 from rdb$database;\n")
        if result.ok:
            raise fb.Failure("SYSDBA got past the guard on %s: %s" % (target, result.output))
        report.contains("%s: the guard refuses SYSDBA, saying why" % target,
                        "quarvel: this database is being converted to the UDR module; new connections "
                        "are refused until that ends", result.output)
        result = site.sql(target, "DROP TRIGGER QUARVEL_CONVERT_GUARD; DROP EXCEPTION "
                          "QUARVEL_CONVERT_BUSY; COMMIT;\n", args=("-nodbtriggers",))
        (folder / "guard-removed.txt").write_text(result.output)
        must(result, "isql -nodbtriggers could not remove the guard")
        report.check("%s: removed through isql -nodbtriggers, SYSDBA is admitted again" % target, "1",
                     "\n".join(fb.values(site.sql(target, "set heading off;\n"
                                                  "select 1 from rdb$database;\n").output)))
    return report.summary()


def cmd_declarations(work):
    """declarations WORK: other names and module file names converted;
    other shapes, other users, other modules and a failure before the
    COMMIT change nothing."""
    ka, report, site = Answers(work), Checks(), Site(work)
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    draws = ka.draws

    # Other SQL names, the module named with a suffix, with a full path and
    # in another case, a result of another size and character set, SMALLINT
    # arguments, and a module of another file name.
    db = folder / "names.fdb"
    work.create_database(str(db))
    must(site.sql(db, """declare external function rnd integer returns double precision by value
  entry_point 'GetRandom' module_name 'quarvel.so';
declare external function "seed it" integer returns integer by value
  entry_point 'SetRandSeed' module_name %s;
declare external function letters integer, integer, cstring(80) character set utf8
  returns parameter 3 entry_point 'RandomStrE' module_name 'Quarvel';
declare external function small_rnd smallint returns double precision by value
  entry_point 'GetRandom' module_name 'quarvel';
declare external function other_rnd integer returns double precision by value
  entry_point 'GetRandom' module_name 'myrand';
commit;
""" % fb.sql_string(str(work.embedded.legacy_dir / "quarvel.so"))), "the declarations failed")
    out = must(convert(site, db, folder / "names.txt"), "the conversion failed").output
    report.check(
        "module quarvel: its declarations become UDR under their names; myrand's stays",
        "GETRANDOMAT:0:-:quarvel_udr!GetRandomAt:UDR "
        "GETRANDOMEXPONENTIAL:0:-:quarvel_udr!GetRandomExponential:UDR "
        "GETRANDOMEXPONENTIALAT:0:-:quarvel_udr!GetRandomExponentialAt:UDR "
        "GETRANDOMNORMAL:0:-:quarvel_udr!GetRandomNormal:UDR "
        "GETRANDOMNORMALAT:0:-:quarvel_udr!GetRandomNormalAt:UDR "
        "INSAMPLE:0:-:quarvel_udr!InSample:UDR LETTERS:0:-:quarvel_udr!RandomStrE:UDR "
        "OTHER_RND:1:myrand:GetRandom:- PERMUTEAT:0:-:quarvel_udr!PermuteAt:UDR "
        "RND:0:-:quarvel_udr!GetRandom:UDR SMALL_RND:0:-:quarvel_udr!GetRandom:UDR "
        "seed it:0:-:quarvel_udr!SetRandSeed:UDR procedure RANDOMROWS procedure RANDOMROWSE "
        "procedure SEEDEDROWS procedure SEEDEDROWSE",
        site.catalogue(db))
    report.contains("the report keeps the declared types",
                    "converted LETTERS: legacy RandomStrE of 'Quarvel' -> UDR quarvel_udr!RandomStrE "
                    "(min_length INTEGER, max_length INTEGER) RETURNS VARCHAR(80) CHARACTER SET UTF8", out)
    myrand = folder / "convert-myrand.sql"
    text = CONVERT_SQL.read_text()
    setting = "DECLARE module_name VARCHAR(255) = 'quarvel';"
    if setting not in text:
        raise fb.Failure("the module setting is not where the test looks for it")
    myrand.write_text(text.replace(setting, "DECLARE module_name VARCHAR(255) = 'myrand';"))
    out = must(convert(site, db, folder / "myrand.txt", myrand), "the conversion of myrand failed").output
    report.contains("module myrand (the setting): its declaration converts",
                    "OTHER_RND:0:-:quarvel_udr!GetRandom:UDR", site.catalogue(db))
    report.contains("the procedures are kept, not declared twice",
                    "kept RANDOMROWS: already declared from quarvel_udr", out)
    report.check("the converted names give the known answers",
                 "0 %s 0 %s 0 %s %s" % (draws[0], ka.letters, draws[0], draws[1]),
                 flat(site.sql(db, "\n".join([
                     "set heading off;",
                     'select "seed it"(0) from rdb$database;',
                     "select cast(rnd(100) as integer) from rdb$database;",
                     'select "seed it"(0) from rdb$database;',
                     "select letters(5, 10) from rdb$database;",
                     'select "seed it"(0) from rdb$database;',
                     "select cast(small_rnd(100) as integer) from rdb$database;",
                     "select cast(other_rnd(100) as integer) from rdb$database;", ""])).stdout))
    out = must(convert(site, db, folder / "again.txt"), "the second conversion failed").output
    report.contains("run again, it finds nothing to convert", "nothing to convert", out)

    # Declarations of another shape: refused, each named, nothing changed.
    db = folder / "shapes.fdb"
    work.create_database(str(db))
    must(site.sql(db, """declare external function GetRandom integer returns double precision by value
  entry_point 'GetRandom' module_name 'quarvel';
declare external function f_rnd integer returns float by value
  entry_point 'GetRandom' module_name 'quarvel';
declare external function u_str integer, integer, cstring(10) character set utf8
  returns parameter 3 entry_point 'RandomStr' module_name 'quarvel';
declare external function two_seed integer, integer returns integer by value
  entry_point 'SetRandSeed' module_name 'quarvel';
commit;
"""), "the declarations failed")
    before = site.catalogue(db)
    out = refused(convert(site, db, folder / "shapes.txt"),
                  "declarations of another shape were converted").output
    report.contains("another shape: a FLOAT result is named",
                    "F_RND (GetRandom): its result is not DOUBLE PRECISION", out)
    report.contains("another shape: RandomStr in UTF8 is named", "U_STR (RandomStr): its result is in UTF8", out)
    report.contains("another shape: two arguments are named", "TWO_SEED (SetRandSeed): it takes 2 arguments", out)
    report.check("another shape: nothing changed, the usable GETRANDOM neither", before, site.catalogue(db))

    # Refusals before anything changes, each with its message: a user who is
    # neither SYSDBA nor the owner (the script, and the command), and a
    # database whose declarations name another module (the setting named).
    db = folder / "refusals.fdb"
    work.create_database(str(db))
    must(site.sql(db, "declare external function GetRandom integer returns double precision by value\n"
                  "  entry_point 'GetRandom' module_name 'myrand';\ncommit;\n"), "the declarations failed")
    before = site.catalogue(db)
    out = refused(convert(site, db, folder / "not-admin.txt", user="APPUSER"),
                  "the conversion ran for APPUSER").output
    report.contains("not SYSDBA nor the owner: refused, saying who may",
                    "quarvel-convert: refused, nothing changed: run it as SYSDBA or as the database's owner",
                    out)
    report.check("not SYSDBA nor the owner: nothing created, nothing changed", before, site.catalogue(db))
    status, out = site.convert_command(folder, ["--user", "APPUSER", db])
    if status == 0:
        raise fb.Failure("the command ran for APPUSER: " + out)
    report.contains("not SYSDBA nor the owner: the command refuses, saying who may",
                    "convert-database: unchanged: APPUSER is neither SYSDBA nor the database's owner",
                    out.rstrip("\n").rsplit("\n", 1)[-1])
    out = refused(convert(site, db, folder / "other-module.txt"),
                  "the conversion ran without declarations of its module").output
    report.contains("another module's declarations: refused, naming the setting and the module",
                    "the module_name setting at the top of this script, but declares their entry points "
                    "in the module 'myrand'", out)
    report.check("another module's declarations: nothing changed", before, site.catalogue(db))
    status, out = site.convert_command(folder, ["--module", "C:\\fb\\UDF\\MyRand.dll", db])
    if status != 0:
        raise fb.Failure("the command with --module failed: " + out)
    report.contains("--module names it (here as a Windows path): the command converts its declarations",
                    "GETRANDOM:0:-:quarvel_udr!GetRandom:UDR", site.catalogue(db))

    # A guard that is committed but not in force (its trigger lets every
    # attachment in, as 6.0 at times did): the conversion's own new
    # attachment is admitted, and it refuses, changing nothing.
    db = folder / "weak-guard.fdb"
    new_database(work, db, "legacy")
    must(site.sql(db, "set term ^ ;\ncreate trigger quarvel_convert_guard active on connect position 0 "
                  "as begin end^\nset term ; ^\ncommit;\n"), "the weak guard failed")
    before = site.catalogue(db)
    out = refused(convert(site, db, folder / "weak-guard.txt"),
                  "the conversion ran although its guard admitted it").output
    report.contains("a guard not in force: refused, saying so",
                    "the guard trigger QUARVEL_CONVERT_GUARD is committed, yet this server admitted a new "
                    "attachment", out)
    report.check("a guard not in force: nothing changed", before, site.catalogue(db))

    # A failure after the conversion's ALTERs and before its COMMIT (made
    # here by a statement put in front of the end): nothing is left half-done.
    db = folder / "failure.fdb"
    new_database(work, db, "legacy")
    before = site.catalogue(db)
    failing = folder / "convert-failing.sql"
    converted_copy(CONVERT_SQL, failing, r"^COMMIT\^$", "SELECT 1 / 0 FROM RDB$DATABASE^",
                   "the end of the conversion")
    out = refused(convert(site, db, folder / "failure.txt", failing),
                  "the failing conversion succeeded").output
    report.contains("a failure before the COMMIT is reported", "divide by zero", out)
    report.check("a failure before the COMMIT leaves the legacy declarations and nothing else",
                 before, site.catalogue(db))
    return report.summary()


def cmd_drop(work):
    """drop WORK: the UDR drop script with and without dependents; the
    legacy scripts on UDR declarations."""
    report, site = Checks(), Site(work)
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    db = folder / "drop.fdb"
    routines = " ".join(
        ["%s:0:-:quarvel_udr!%s:UDR" % (name.upper(), name) for name in (
            "GetRandom", "GetRandomAt", "GetRandomExponential", "GetRandomExponentialAt",
            "GetRandomNormal", "GetRandomNormalAt", "InitRandom", "InSample", "PermuteAt",
            "RandomStr", "RandomStrE", "SetRandSeed")]
        + ["procedure RANDOMROWS", "procedure RANDOMROWSE", "procedure SEEDEDROWS", "procedure SEEDEDROWSE"])
    work.create_database(str(db))
    must(site.script(db, fb.declarations("udr")), "sql/quarvel-udr.sql failed")
    must(site.sql(db, """create view v_draw (g) as select GetRandom(100) from rdb$database;
set term ^ ;
create procedure p_rows returns (s varchar(255)) as
begin
  for select str from RandomRowsE(2, 0, 1, 3) into :s do suspend;
end^
set term ; ^
commit;
"""), "the dependent objects failed")
    before = site.catalogue(db)
    report.contains("the UDR declarations", routines, before.replace("procedure P_ROWS ", "", 1))
    drop = fb.SOURCE / "sql" / "quarvel-udr-drop.sql"
    result = site.script(db, drop)
    (folder / "drop-refused.txt").write_text(result.output)
    if result.ok:
        raise fb.Failure("the drop script succeeded with dependent objects: " + result.output)
    report.contains("with dependents: the view is named", "view V_DRAW uses GETRANDOM", result.output)
    report.contains("with dependents: the procedure is named", "procedure P_ROWS uses RANDOMROWSE", result.output)
    report.check("with dependents: nothing is dropped", before, site.catalogue(db))

    # The legacy scripts on these UDR declarations: refused, nothing dropped
    # or declared, and sql/quarvel-udf.sql's quick check draws nothing.
    result = site.script(db, fb.SOURCE / "sql" / "quarvel-udf-drop.sql")
    (folder / "udf-drop-refused.txt").write_text(result.output)
    if result.ok:
        raise fb.Failure("sql/quarvel-udf-drop.sql dropped UDR declarations: " + result.output)
    report.contains("UDR declarations: sql/quarvel-udf-drop.sql refuses, naming the UDR drop script",
                    "quarvel-udf-drop: refused, nothing dropped: GETRANDOM, SETRANDSEED, INITRANDOM, "
                    "RANDOMSTR, RANDOMSTRE in this database are UDR functions, not the legacy declarations "
                    "that this script removes. Drop them with sql/quarvel-udr-drop.sql.",
                    fb.words(result.output))
    report.check("UDR declarations: sql/quarvel-udf-drop.sql dropped nothing", before, site.catalogue(db))
    result = site.script(db, fb.declarations("legacy"))
    (folder / "udf-again.out").write_text(result.stdout)
    (folder / "udf-again.txt").write_text(result.stderr)
    if result.ok:
        raise fb.Failure("sql/quarvel-udf.sql ran on a database that declares the functions")
    report.contains("declared already: sql/quarvel-udf.sql refuses and says so",
                    "quarvel-udf: refused, nothing changed and nothing drawn: this database declares "
                    "GETRANDOM", result.stderr)
    report.check("declared already: sql/quarvel-udf.sql's quick check did not run", "",
                 "\n".join(fb.values(result.stdout)))
    report.check("declared already: sql/quarvel-udf.sql changed nothing", before, site.catalogue(db))

    must(site.sql(db, "drop view v_draw;\ndrop procedure p_rows;\ncommit;\n"), "cannot drop the dependents")
    result = site.script(db, drop)
    (folder / "drop.txt").write_text(result.output)
    must(result, "the drop script failed")
    report.check("without dependents: everything is dropped", "", site.catalogue(db))
    if work.host.has("legacy"):
        # The way back once nothing depends: the legacy declarations again.
        result = site.script(db, fb.declarations("legacy"))
        (folder / "udf.txt").write_text(result.output)
        must(result, "sql/quarvel-udf.sql failed after the drop")
        report.contains("then the legacy declarations", LEGACY_GETRANDOM, site.catalogue(db))
    return report.summary()


def cmd_restore_legacy(work, backup, save=None):
    """restore-legacy WORK BACKUP [SAVE]: a legacy backup restored here and
    converted; SAVE receives a backup of the result."""
    ka, report = Answers(work), Checks()
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    db = folder / "restored-legacy.fdb"
    # The new server as the later versions ship it: no legacy function may
    # load (UdfAccess = None), so gbak may warn about the procedures and
    # triggers that call one; the conversion needs none of them to run.
    site = private_root(work, "restore-root")
    set_conf(site.root / "firebird.conf", "UdfAccess", "None")
    must(site.restore(folder, backup, db), "the restore failed")
    report.contains("restored: the legacy functions cannot run here", "Statement failed",
                    site.sql(db, "select GetRandom(100) from rdb$database;\n").output)
    # The command, on a local path: the embedded engine of that root.
    status, out = site.convert_command(folder, [db], folder / "restored-legacy.txt")
    if status != 0:
        raise fb.Failure("the conversion failed: " + out)
    report.contains("restored: the command converts", "converted RANDOMSTRE", out)
    report.contains("restored: its last line says so", CONVERTED, last_line(folder / "restored-legacy.txt"))
    declared = folder / "restored-declared.fdb"
    site.work.new_database(str(declared), "udr")
    report.check("restored and converted: it declares what sql/quarvel-udr.sql declares",
                 fb.words("\n".join(site.declarations(declared))),
                 fb.words("\n".join(site.declarations(db))))
    # Firebird 2.5 had no PSQL functions: one is added now, for the check.
    must(site.script(db, HERE / "function.sql"), "function.sql failed")
    check_answers(report, ka, site, db, "restored and converted: every dependent object gives the known answers")
    if save:
        must(site.run("gbak", ["-b", "-user", "SYSDBA", db, save]),
             "the backup of the converted database failed")
        print("backup of the converted database: %s" % save)
    return report.summary()


def cmd_restore_udr(work, backup):
    """restore-udr WORK BACKUP: a converted database's backup restored
    here."""
    ka, report, site = Answers(work), Checks(), Site(work)
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    db = folder / "restored-udr.fdb"
    must(site.restore(folder, backup, db), "the restore failed")
    check_answers(report, ka, site, db,
                  "a converted database's backup restored: every dependent object gives the known answers")
    return report.summary()


def cmd_module_missing(work, module):
    """module-missing WORK UDR_MODULE: a root whose UDR folder is empty,
    then the module copied in."""
    ka, report, embedded = Answers(work), Checks(), Site(work)
    # Firebird 3.0's gbak aborts a restore whose UDR module it cannot load.
    abort = int(work.host.series.split(".")[0]) < 4
    folder = work.path / "upgrade"
    folder.mkdir(parents=True, exist_ok=True)
    udr = folder / "no-module-udr"
    legacy = folder / "no-module-legacy.fdb"
    restored, original = folder / "no-module-restored.fdb", folder / "no-module-original.fdb"

    # The UDR database to back up, made where the module is.
    new_database(work, original, "udr")
    must(embedded.run("gbak", ["-b", "-user", "SYSDBA", original, folder / "udr.fbk"]), "the backup failed")

    # A copy of the embedded root whose UDR folder is empty.
    site = private_root(work, "no-module-root")
    shutil.rmtree(udr, ignore_errors=True)
    udr.mkdir(parents=True)
    plugins = site.root / "plugins.conf"
    plugins.write_text(re.sub(r"^(\s*path\s*=).*$", lambda m: "%s %s" % (m.group(1), udr),
                              plugins.read_text(), flags=re.M))
    if "path = %s" % udr not in plugins.read_text():
        raise fb.Failure("no UDR path in %s" % plugins)

    if work.host.has("legacy"):
        new_database(site.work, legacy, "legacy")
        before = site.catalogue(legacy)
        out = refused(convert(site, legacy, folder / "no-module.txt"),
                      "the conversion ran without the UDR module").output
        report.contains("no module: the conversion refuses and says what to do",
                        "the server cannot load the UDR module quarvel_udr", out)
        report.check("no module: the refused conversion changed nothing", before, site.catalogue(legacy))

    result = site.restore(folder, folder / "udr.fbk", restored)
    if abort:
        report.check("no module: the restore aborts", "1", "1" if not result.ok else "exit 0")
        report.contains("no module: gbak says why", "UDR module not loaded", result.output)
    else:
        report.check("no module: the restore ends", "exit 0", "exit %d" % result.returncode)
        report.contains("no module: gbak warns", "WARNING:function", result.output)
        report.contains("no module: gbak names what is missing",
                        "module name or entrypoint could not be found", result.output)
        report.contains("no module: a call fails cleanly", "UDR module not loaded",
                        site.sql(restored, "select SetRandSeed(0) from rdb$database;\n").output)

    # The module copied in afterwards.
    copy = udr / pathlib.Path(module).name
    shutil.copyfile(module, copy)
    copy.chmod(0o644)
    if abort:
        must(site.restore(folder, folder / "udr.fbk", restored, replace=True),
             "the restore failed with the module in place")
    check_answers(report, ka, site, restored, "module copied in: the restored database gives the known answers")
    if work.host.has("legacy"):
        out = must(convert(site, legacy, folder / "no-module-after.txt"),
                   "the conversion failed with the module in place").output
        check_answers(report, ka, site, legacy, "module copied in: the conversion runs, the known answers")
    return report.summary()


if __name__ == "__main__":
    fb.main({
        "fb25-backup": cmd_fb25_backup,
        "live": cmd_live,
        "command": cmd_command,
        "guard": cmd_guard,
        "dialect1": cmd_dialect1,
        "same": cmd_same,
        "declarations": cmd_declarations,
        "drop": cmd_drop,
        "restore-legacy": cmd_restore_legacy,
        "restore-udr": cmd_restore_udr,
        "module-missing": cmd_module_missing,
    })
