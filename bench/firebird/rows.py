#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What users pay inside Firebird for rows of random values, through each
way of making them, in one run, on each Firebird host of the tests
(tools/firebird/hosts.conf) asked for:

  SELECT  1,000,000 rows of a number and a 5..9-letter string, counted in
          the engine (count(n), count(s) over a derived table: count(*)
          would let the engine skip the calls), made by
            the UDR procedure RandomRowsE(1000000, 0, 5, 10),
            the UDR scalar calls GetRandom(0), RandomStrE(5, 10),
            the legacy calls of quarvel.so (not on fb6, whose engine
            cannot run them), and pure SQL with RAND();
          each net of the floor of 1,000,000 constant rows of the same
          shape (the same cross join selecting constants); and the same
          procedure asked for empty strings, which is what a UDR
          procedure's row costs the engine without the module's work.
  INSERT  the same 1,000,000 rows into a table, against inserting
          1,000,000 constant rows of the same shape.
  SERVER  one and CLIENTS attachments at once on a private SuperServer,
          each taking 1,000,000 procedure rows or 1,000,000 GetRandom(0)
          calls: rows (calls) per second in total, over the span from the
          first client's start to the last one's end, read from the
          engine's clock.
  SEEDED  the seeded rows SeededRowsE(1, 0, 1000000, 0, 5, 10) against
          RandomRowsE's, their skip of 1,000,000 rows (SeededRowsE(1,
          1000000, 1, ...)) against fetching them, and 1,000,000 calls of
          GetRandomAt(42, id, 0) against GetRandom(0) (and GetRandomAt
          with constant arguments, what the column costs), each timed
          PAIR_REPEATS times per round, alternated, the fastest kept (the
          goals are a few per cent); on the server, 1 and
          CLIENTS attachments taking the seeded rows and the constant rows
          of a trivial UDR procedure of the benchmark's own (ConstantRows,
          bench/firebird/floor_udr.cpp), the engine's floor for many
          clients; and once, a data set of CLIENTS x 1,000,000 seeded rows
          made by one attachment and by CLIENTS attachments at once, one
          partition each, checksummed in the engine.
  KEYED   1,000,000 calls each of PermuteAt(42, id, 1000000),
          InSample(42, id, 5e-1) and GetRandomNormalAt(42, id, 0e0, 1e0)
          (double literals, the declared type, as GetRandomAt's 0 is an
          INTEGER: no conversion per call) against GetRandomAt(42, id,
          0), timed as the SEEDED pairs; and
          once, a unique-key data set of 10,000,000 rows (PermuteAt of
          SeededRowsE's row numbers, with its strings) made by one
          attachment and by CLIENTS at once, one partition each, its keys
          counted and summed in the engine (every key once: the sum is
          n (n - 1) / 2).
  STRACE  (when strace is installed) the system calls per call of the
          legacy GetRandom, the UDR GetRandom and the procedure's rows,
          counted by strace -c -f on the embedded isql.

The cases alternate within each round, so that a change in the machine's
load touches all of them alike; every time comes from the engine's clock
in a new connection after an untimed warm-up. The raw timings go to
DIR/timings.tsv (host, round, measure, case, value), and
bench/firebird_tables.py turns them into the tables: the ratios of each
round, summarised as median and spread (min - max) over rounds. The hosts
run one after another, each with its own roots, databases and server,
and each prints its own tables under a line naming the host and its
engine's version.

  bench/firebird/rows.py [--host HOST]... [DIR]
                                   DIR keeps the roots, databases and
                                   timings (made anew: fb3's in DIR, the
                                   others' in DIR/hosts/HOST); otherwise a
                                   temporary folder
  --host HOST, QUARVEL_BENCH_HOSTS="fb3 fb4 fb5 fb6"
                                   the hosts, in this order (default fb3):
                                   fb3 the system's Firebird 3.0; fb4
                                   Debian 13's 4.0 in a Debian root (needs
                                   root and mmdebstrap; the build tree's
                                   hosts/fb4-rootfs is reused when
                                   complete); fb5 and fb6 the trees
                                   QUARVEL_FIREBIRD5_TREE and
                                   QUARVEL_FIREBIRD6_TREE (default: the
                                   .tar.xz files in ../shared/hosts)
  QUARVEL_BUILD_DIR=DIR            build tree with quarvel.so and
                                   libquarvel_udr.so (default: build/dev)
  QUARVEL_BENCH_ROUNDS=N           rounds (default 5)
  QUARVEL_BENCH_SIDE=N             rows = N * N (default 1000)
  QUARVEL_BENCH_CLIENTS=N          concurrent attachments (default 16)
  QUARVEL_BENCH_SECTIONS=keyed     only the KEYED measures (and the
                                   GetRandomAt calls they are against);
                                   default all
  QUARVEL_BENCH_KEYS=N             the unique-key data set's rows
                                   (default 10000000)

A benchmark, not a test: it reports; its exit status says only whether it
could measure (on every host asked for). The goals it prints are checked
on this run's ratios.
"""
import collections
import contextlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tools" / "firebird"))
import harness as fb  # noqa: E402
from support import leading_number, quiet, run_group  # noqa: E402

NAME = "rows.py"
# Every engine program of the benchmark may run this long (seconds): a
# round of 1,000,000 rows on a busy machine takes minutes.
TIMEOUT = 900
# Each round times the pairs this many times over, alternated, and keeps
# each case's fastest time: a ratio of a few per cent is lost in the swings
# of a busy machine's load between two single timings.
PAIR_REPEATS = 5

JOIN = "thousand a cross join thousand b"
LETTERS = "'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'"
# A 5..9-letter string in pure SQL: nine letters drawn with RAND(), cut to a
# length drawn with RAND().
SQL_LETTER = f"substring({LETTERS} from 1 + cast(floor(rand() * 52) as integer) for 1)"
SQL_STRING = f"left({' || '.join([SQL_LETTER] * 9)}, 5 + cast(floor(rand() * 5) as integer))"
# The engine's clock in milliseconds since 2000-01-01, which the concurrent
# clients share.
ENGINE_MS = "datediff(millisecond from timestamp '2000-01-01 00:00:00' to cast('NOW' as timestamp))"

# A row source: its name, its database ("udr" or "legacy") and the
# FROM-clause text giving columns n, s (ROWS stands for the row count).
Source = collections.namedtuple("Source", "name db frm")
# A server case: its name, the warm-up statement and the timed statement
# (ROWS stands for the row count).
ServerCase = collections.namedtuple("ServerCase", "name warm statement")

SERVER_CASES = (
    ServerCase("procedure rows",
               "select count(num), count(str) from RandomRowsE(1000, 0, 5, 10) into :c1, :c2;",
               "select count(num), count(str) from RandomRowsE(ROWS, 0, 5, 10) into :c1, :c2;"),
    ServerCase("UDR GetRandom calls",
               "select count(n) from (select GetRandom(0) as n from thousand) into :c1;",
               f"select count(n) from (select GetRandom(0) as n from {JOIN}) into :c1;"),
    ServerCase("seeded rows",
               "select count(num), count(str) from SeededRowsE(1, 0, 1000, 0, 5, 10) into :c1, :c2;",
               "select count(num), count(str) from SeededRowsE(1, 0, ROWS, 0, 5, 10) into :c1, :c2;"),
    ServerCase("constant rows",
               "select count(num), count(str) from ConstantRows(1000) into :c1, :c2;",
               "select count(num), count(str) from ConstantRows(ROWS) into :c1, :c2;"),
)


class Stop(Exception):
    """A host cannot be measured; the message says why."""


class Settings(collections.namedtuple("Settings", "build rounds side clients sections keys")):
    """The run's sizes, from the environment (QUARVEL_BENCH_*)."""

    @property
    def rows(self):
        """Rows (or calls) per case: side * side."""
        return self.side * self.side


def settings_from_environment():
    """Reads the run's settings; raises ValueError with a message for a
    value that is not one."""
    env = os.environ
    sections = env.get("QUARVEL_BENCH_SECTIONS", "all")
    if sections not in ("all", "keyed"):
        raise ValueError("QUARVEL_BENCH_SECTIONS is all or keyed")
    numbers = {}
    for key, var, default in (("rounds", "QUARVEL_BENCH_ROUNDS", 5), ("side", "QUARVEL_BENCH_SIDE", 1000),
                              ("clients", "QUARVEL_BENCH_CLIENTS", 16),
                              ("keys", "QUARVEL_BENCH_KEYS", 10000000)):
        text = env.get(var, str(default))
        if not text.isdigit() or int(text) <= 0:
            raise ValueError(f"{var} is a whole number above 0, not '{text}'")
        numbers[key] = int(text)
    build = pathlib.Path(env.get("QUARVEL_BUILD_DIR") or SOURCE / "build" / "dev")
    return Settings(build=build, sections=sections, **numbers)


def step(text):
    """Prints a progress heading on standard error."""
    print(f"\n== {text}", file=sys.stderr, flush=True)


def note(text):
    """Prints a progress line on standard error."""
    print(text, file=sys.stderr, flush=True)


def time_statement_sql(warmup, statement, prelude=""):
    """The isql script that prints the milliseconds STATEMENT takes, timed
    by the engine after an untimed WARMUP statement (which loads the
    modules); PRELUDE runs first (an insert's table anew)."""
    return f"""set heading off;
{prelude}
set term ^ ;
execute block returns (ms integer) as
  declare c1 bigint;
  declare c2 bigint;
  declare t0 timestamp;
begin
  {warmup}
  t0 = cast('NOW' as timestamp);
  {statement}
  ms = datediff(millisecond from t0 to cast('NOW' as timestamp));
  suspend;
end^
set term ; ^
commit;
"""


def client_block(warm, statement, start):
    """The isql script of one concurrent client: it loads the module
    (WARM), waits for the common start time START on the engine's clock, so
    that no client's connection falls into another's timing, and prints its
    start and end around STATEMENT."""
    return f"""set heading off;
set term ^ ;
execute block returns (t0 bigint, t1 bigint) as
  declare c1 bigint;
  declare c2 bigint;
begin
  {warm}
  while ({ENGINE_MS} < {start}) do c1 = 0;
  t0 = {ENGINE_MS};
  {statement}
  t1 = {ENGINE_MS};
  suspend;
end^
set term ; ^
"""


def dataset_statement(first, count, keyed=False, total=0):
    """The statement of one data set partition: COUNT seeded rows from row
    FIRST, counted and each row's hash (its number, its number's 32 bits,
    its string) summed; with KEYED, each row's key PermuteAt(7, row_num -
    1, TOTAL) beside its string, the keys counted and summed."""
    if keyed:
        return (f"select count(*), sum(k) from (select PermuteAt(7, row_num - 1, {total}) as k, str"
                f" from SeededRowsE(7, {first}, {count}, 0, 5, 10)) into :c1, :c2;")
    return ("select count(*), sum(mod(hash(row_num || ' ' || cast(num * 4294967296 as bigint) || ' ' || str),"
            f" 1000000007)) from SeededRowsE(7, {first}, {count}, 0, 5, 10) into :c1, :c2;")


def dataset_block(first, statement, start):
    """The isql script of one data set attachment: a warm-up of the seeded
    rows from FIRST, a wait for START on the engine's clock, then STATEMENT
    timed; prints start, end, rows and sum."""
    return f"""set heading off;
set term ^ ;
execute block returns (t0 bigint, t1 bigint, n bigint, h bigint) as
  declare c1 bigint;
  declare c2 bigint;
begin
  select count(*) from SeededRowsE(7, {first}, 1000, 0, 5, 10) into :c1;
  while ({ENGINE_MS} < {start}) do c1 = 0;
  t0 = {ENGINE_MS};
  {statement}
  t1 = {ENGINE_MS};
  n = c1;
  h = c2;
  suspend;
end^
set term ; ^
"""


def integers(values, what):
    """The whole numbers of isql's VALUES (lines of blank-separated
    numbers); Stop naming WHAT when one is not."""
    try:
        return [int(word) for line in values for word in line.split()]
    except ValueError:
        raise Stop(f"no figures for {what}: {' '.join(values)}") from None


def strace_counts(log):
    """The calls in total, of rt_sigprocmask and of rt_sigaction in strace
    -c's summary LOG: the fourth column of the line named in the last."""
    found = {"total": 0, "rt_sigprocmask": 0, "rt_sigaction": 0}
    for line in log.splitlines():
        cells = line.split()
        if cells and cells[-1] in found:
            found[cells[-1]] = leading_number(cells[3]) if len(cells) > 3 else 0
    return found["total"], found["rt_sigprocmask"], found["rt_sigaction"]


class HostBench:
    """The benchmark on one host in its work folder: the host's roots,
    databases and server, its cases and its timings file. Each host gets
    its own, so that no setting of one reaches the next."""

    def __init__(self, settings, host, path):
        """Names the host's folder and files; the caller makes nothing."""
        self.settings = settings
        self.host = host
        self.path = path
        self.timings = path / "timings.tsv"
        self.databases = {"legacy": path / "legacy.fdb", "udr": path / "udr.fdb"}
        self.server_db = path / "server.fdb"
        self.work = None
        self.server_dsn = None
        self.sample = 0

    # --- set-up ---------------------------------------------------------------

    def setup(self):
        """Sets up the host in its work folder: the host, its embedded root
        with both modules and the floor procedure's, the databases
        (legacy.fdb where the host runs legacy functions, udr.fdb,
        server.fdb) and its private server."""
        build = self.settings.build
        step(f"{self.host}: private Firebird roots and databases in {self.path}")
        self.path.mkdir(parents=True, exist_ok=True)
        with quiet():
            if self.host != "fb3":
                # The build tree's Debian root, when complete, serves instead of a new one.
                built = build / "hosts" / f"{self.host}-rootfs"
                mine = self.path.parent / f"{self.host}-rootfs"
                if (built / ".complete").is_file() and not os.path.lexists(mine):
                    mine.symlink_to(built)
                fb.host_setup(self.path, build / "generated", self.host)
            fb.embedded_setup(self.path, build / "quarvel.so", build / "libquarvel_udr.so")
        self.work = fb.Work(self.path)
        # The floor procedure's module beside quarvel's, in the UDR folder
        # that the embedded engine and the server share.
        floor = pathlib.Path(self.work.embedded.udr_dir) / "libquarvel_bench_floor.so"
        shutil.copyfile(build / "bench" / "libquarvel_bench_floor.so", floor)
        floor.chmod(0o644)
        if self.work.host.has("legacy"):
            self.make_database(self.databases["legacy"], "legacy")
        self.make_database(self.databases["udr"], "udr")
        # Made by the embedded engine before the server starts, opened by
        # the server only: the two engines never share the file.
        self.make_database(self.server_db, "udr")
        step(f"{self.host}: private SuperServer")
        with quiet():
            fb.server_start(self.path)
        self.server_dsn = self.work.server().dsn_of(self.server_db)

    def make_database(self, db, interface):
        """Creates DB with the functions of INTERFACE, the table the joined
        rows come from (thousand, side rows) and the table the inserts
        fill."""
        with quiet():
            self.work.new_database(db, interface)
        scripts = []
        if interface == "udr":
            scripts.append(("", ("-i", str(SOURCE / "bench" / "firebird" / "floor.sql"))))
        scripts.append((
            "create table thousand (i integer);\n"
            "create table t (n double precision, s varchar(255) character set none);\ncommit;\n"
            "set term ^ ;\nexecute block as declare i integer = 0; begin while (i < "
            f"{self.settings.side}) do begin insert into thousand values (:i); i = i + 1; end end^\n"
            "set term ; ^\ncommit;\n", ()))
        for sql, args in scripts:
            result = self.work.isql(sql, database=str(db), args=args, timeout=TIMEOUT)
            if not result.ok:
                raise Stop(f"cannot make {db}: {result.output.strip()}")

    def sources(self):
        """The host's row sources: those timed once a round, those
        inserted, and the pairs (timed PAIR_REPEATS times a round, the
        fastest kept)."""
        legacy = self.work.host.has("legacy")
        # Timed once a round among the selects and inserts, and as the
        # pairs' measure of the seeded rows.
        procedure = Source("procedure", "udr", "(select num as n, str as s from RandomRowsE(ROWS, 0, 5, 10))")
        selects = [
            Source("constants", "udr",
                   f"(select cast(a.i as double precision) as n, cast('abcdefg' as varchar(9)) as s from {JOIN})"),
            Source("procedure floor", "udr", "(select num as n, str as s from RandomRowsE(ROWS, 1, 0, 0))"),
            procedure,
            Source("UDR scalar", "udr", f"(select GetRandom(0) as n, RandomStrE(5, 10) as s from {JOIN})"),
        ]
        inserts = ["constants", "procedure", "UDR scalar"]
        if legacy:
            selects.append(Source("legacy", "legacy",
                                  f"(select GetRandom(0) as n, RandomStrE(5, 10) as s from {JOIN})"))
            inserts.append("legacy")
        selects.append(Source("SQL RAND()", "udr", f"(select rand() as n, {SQL_STRING} as s from {JOIN})"))
        inserts.append("SQL RAND()")
        # The pairs whose ratios are goals of a few per cent: the seeded
        # rows and their skip against RandomRowsE, the keyed values against
        # the shared generator's (with a constant string column, which the
        # count needs).
        pairs = [
            procedure,
            Source("seeded", "udr", "(select num as n, str as s from SeededRowsE(1, 0, ROWS, 0, 5, 10))"),
            Source("seeded skip", "udr", "(select num as n, str as s from SeededRowsE(1, ROWS, 1, 0, 5, 10))"),
            Source("GetRandom calls", "udr", f"(select GetRandom(0) as n, 'x' as s from {JOIN})"),
            Source("GetRandomAt calls", "udr", f"(select GetRandomAt(42, b.i, 0) as n, 'x' as s from {JOIN})"),
            Source("GetRandomAt constants", "udr", f"(select GetRandomAt(42, 7, 0) as n, 'x' as s from {JOIN})"),
        ]
        # The keyed routines against GetRandomAt, with the same arguments
        # where they have them, the others literals of their declared types.
        keyed = [
            Source("PermuteAt calls", "udr", f"(select PermuteAt(42, b.i, 1000000) as n, 'x' as s from {JOIN})"),
            Source("InSample calls", "udr", f"(select InSample(42, b.i, 5e-1) as n, 'x' as s from {JOIN})"),
            Source("GetRandomNormalAt calls", "udr",
                   f"(select GetRandomNormalAt(42, b.i, 0e0, 1e0) as n, 'x' as s from {JOIN})"),
        ]
        if self.settings.sections == "keyed":
            selects, inserts, pairs = [], [], [pairs[4]]
        return selects, inserts, pairs + keyed

    # --- measuring ------------------------------------------------------------

    def record(self, round_, measure, case, value):
        """Appends one measurement to the host's timings."""
        with open(self.timings, "a", encoding="utf-8") as f:
            f.write(f"{self.host}\t{round_}\t{measure}\t{case}\t{value}\n")

    def time_case(self, kind, source):
        """The milliseconds of the SELECT or INSERT (KIND) of SOURCE, timed
        by the engine in a new embedded connection after a warm-up of 1000
        of its rows."""
        warm = (f"select count(n), count(s) from (select first 1000 n, s from "
                f"{source.frm.replace('ROWS', '1000')}) into :c1, :c2;")
        frm = source.frm.replace("ROWS", str(self.settings.rows))
        if kind == "select":
            sql = time_statement_sql(warm, f"select count(n), count(s) from {frm} into :c1, :c2;")
        else:
            sql = time_statement_sql(warm, f"insert into t (n, s) select n, s from {frm};",
                                     "recreate table t (n double precision, s varchar(255) character set none);"
                                     " commit;")
        result = self.work.isql(sql, database=str(self.databases[source.db]), timeout=TIMEOUT)
        if result.stderr:
            sys.stderr.write(result.stderr)
        if not result.ok or len(result.values) != 1 or not result.values[0].isdigit():
            raise Stop(f"no timing for {kind} {source.name}: {' '.join(result.values)}")
        return int(result.values[0])

    def server_isql(self, sql):
        """Runs SQL on the server's benchmark database; its Result."""
        return self.work.server_isql(sql, dsn=self.server_dsn, timeout=TIMEOUT)

    def start_time(self, ahead):
        """The engine's clock AHEAD milliseconds from now, as the engine
        prints it (a NUMERIC on some engines): the moment the concurrent
        clients start at."""
        result = self.server_isql(f"set heading off;\nselect {ENGINE_MS} + {ahead} from rdb$database;\n")
        if not result.ok or len(result.values) != 1:
            raise Stop(f"no time from the server's clock: {result.output.strip()}")
        return result.values[0]

    def time_server(self, n, case):
        """The total rows per second of N clients running server CASE over
        the span from the first client's start to the last one's end."""
        statement = case.statement.replace("ROWS", str(self.settings.rows))
        # Time enough for every client to connect and warm up first.
        start = self.start_time(1000 + 100 * n)
        script = client_block(case.warm, statement, start)
        results = fb.run_clients(n, lambda _: self.server_isql(script))
        if not all(r.ok for r in results):
            raise Stop("a server client failed: " + " ".join(r.output.strip() for r in results if not r.ok))
        spans = []
        for r in results:
            for line in r.values:
                if len(line.split()) == 2:
                    spans.append(integers([line], f"{n} clients of {case.name}"))
        if not spans:
            raise Stop(f"no timing for {n} clients of {case.name}: "
                       + " ".join(" ".join(r.values) for r in results))
        # The clock counts milliseconds.
        span = max(max(t for _, t in spans) - min(t for t, _ in spans), 1)
        return round(n * self.settings.rows / (span / 1000))

    def measure_dataset(self, n, keyed=False):
        """The seeded data set of N x rows rows, or with KEYED the
        unique-key data set of the run's keys in N partitions: made once by
        one attachment (every row) and once by N attachments at once (one
        partition each), each counting and summing in the engine. Records
        the wall time of each way, from the first start to the last end on
        the engine's clock, and the row counts and sums, under the
        measures dataset_* or keyed_dataset_*: the N partitions' must add
        up to the one run's."""
        rows = self.settings.rows
        if keyed:
            part, prefix = self.settings.keys // n, "keyed_"
            total = part * n
            step(f"{self.host}: a unique-key data set of {total} rows, by one attachment and by {n} at once")
        else:
            part, prefix = rows, ""
            total = n * rows
            step(f"{self.host}: a data set of {n} x {rows} seeded rows, by one attachment and by {n} at once")
        start = self.start_time(1000)
        one = self.server_isql(dataset_block(0, dataset_statement(0, total, keyed, total), start))
        if not one.ok:
            raise Stop(f"the one-attachment data set failed: {one.output.strip()}")
        start = self.start_time(1000 + 100 * n)
        parts = fb.run_clients(n, lambda i: self.server_isql(
            dataset_block(i * part, dataset_statement(i * part, part, keyed, total), start)))
        if not all(r.ok for r in parts):
            raise Stop("a data set partition failed: " + " ".join(r.output.strip() for r in parts))
        one = integers(one.values, "the data set")
        parts = [integers(r.values, "the data set") for r in parts]
        if len(one) != 4 or any(len(p) != 4 for p in parts):
            raise Stop(f"no data set figures: {one} {parts}")
        span = max(p[1] for p in parts) - min(p[0] for p in parts)
        for measure, mine, theirs in (("ms", one[1] - one[0], span),
                                      ("rows", one[2], sum(p[2] for p in parts)),
                                      ("sum", one[3], sum(p[3] for p in parts))):
            self.record(0, f"{prefix}dataset_{measure}", "one", mine)
            self.record(0, f"{prefix}dataset_{measure}", "partitions", theirs)

    def measure_rounds(self, selects, inserts, pairs):
        """The rounds: every case once per round (the pairs PAIR_REPEATS
        times), alternated within it, then the inserts and, for all
        sections, the server's 1 and CLIENTS clients."""
        s = self.settings
        step(f"{self.host}: {s.rounds} rounds of {s.rows} rows per case, cases alternated within each round")
        by_name = {}
        for source in pairs + selects:
            by_name[source.name] = source
        for round_ in range(1, s.rounds + 1):
            for source in selects:
                ms = self.time_case("select", source)
                self.record(round_, "select_ms", source.name, ms)
                note(f"  round {round_}  SELECT {source.name:<16} {ms:>7} ms")
            fastest = {}
            for repeat in range(1, PAIR_REPEATS + 1):
                for source in pairs:
                    ms = self.time_case("select", source)
                    fastest[source.name] = min(ms, fastest.get(source.name, ms))
                    note(f"  round {round_}  SELECT {source.name:<16} {ms:>7} ms (pair {repeat})")
            for source in pairs:
                self.record(round_, "pair_ms", source.name, fastest[source.name])
            for name in inserts:
                ms = self.time_case("insert", by_name[name])
                self.record(round_, "insert_ms", name, ms)
                note(f"  round {round_}  INSERT {name:<16} {ms:>7} ms")
            if s.sections != "all":
                continue
            for n in (1, s.clients):
                for case in SERVER_CASES:
                    rate = self.time_server(n, case)
                    self.record(round_, f"server{n}", case.name, rate)
                    note(f"  round {round_}  {n:2d} client(s) {case.name:<20} {rate:>10} per s")

    def count_syscalls(self, label, db, frm):
        """Records the system calls of one embedded isql process counting
        FRM's n in DB (strace -c -f over the host's wrapped isql, counted in
        every case alike) as case LABEL: in total, rt_sigprocmask,
        rt_sigaction."""
        engine = self.work.embedded
        fd, log = tempfile.mkstemp(prefix="strace.", dir=self.path)
        os.close(fd)
        script = log + ".sql"
        try:
            with open(script, "w", encoding="utf-8") as f:
                f.write(f"set heading off;\nselect count(n) from {frm};\n")
            argv = (["strace", "-c", "-f", "-o", log] + self.work.command("isql", root=engine.root)
                    + ["-q", "-b", "-u", "SYSDBA", "-ch", "UTF8", "-i", script, str(db)])
            code, err = run_group(argv, self.work.environment(root=engine.root, lock=engine.lock), TIMEOUT)
            if code != 0:
                raise Stop(f"strace of {label} failed ({code}): {err.strip()}")
            with open(log, encoding="utf-8", errors="replace") as f:
                total, mask, action = strace_counts(f.read())
        finally:
            for name in (log, script):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(name)
        self.record(1, "syscalls_all", label, total)
        self.record(1, "syscalls_rt_sigprocmask", label, mask)
        self.record(1, "syscalls_rt_sigaction", label, action)

    def measure_syscalls(self):
        """System calls per call, counted by strace on the embedded engine:
        the same count of up to 100,000 rows through each kind of call and
        through constants, in one isql process each. Nothing without
        strace."""
        if shutil.which("strace") is None:
            return
        step(f"{self.host}: system calls per call (strace -c -f)")
        side = self.settings.side
        few_side = min(side, 100)
        self.sample = side * few_side
        few = f"thousand a cross join (select first {few_side} i from thousand) b"
        udr = self.databases["udr"]
        self.count_syscalls("constants", udr, f"(select cast(a.i as double precision) as n from {few})")
        if self.work.host.has("legacy"):
            self.count_syscalls("legacy GetRandom(0)", self.databases["legacy"],
                                f"(select GetRandom(0) as n from {few})")
        self.count_syscalls("UDR GetRandom(0)", udr, f"(select GetRandom(0) as n from {few})")
        self.count_syscalls("procedure row", udr, f"(select num as n from RandomRowsE({self.sample}, 0, 5, 10))")

    def run(self):
        """The whole benchmark on the host: set-up, rounds, data sets,
        system calls; its timings go to timings.tsv (with a header line),
        its tables to standard output. The server is stopped whatever
        happens."""
        s = self.settings
        try:
            self.setup()
            selects, inserts, pairs = self.sources()
            # The machine's state, printed with the results: other work on
            # it during the run lowers the concurrent figures first.
            self.record(0, "info", "load_before", f"{len(os.sched_getaffinity(0))} CPUs, load average {loadavg()}")
            self.measure_rounds(selects, inserts, pairs)
            if s.sections != "keyed":
                self.measure_dataset(s.clients)
            self.measure_dataset(s.clients, keyed=True)
            self.record(0, "info", "load_after", loadavg())
            if s.sections != "keyed":
                self.measure_syscalls()
            self.record(0, "info", "engine", self.work.engine_version(str(self.work.embedded.database)).strip())
        finally:
            try:
                with quiet():
                    fb.server_stop(self.path)
            except (fb.Failure, OSError) as e:
                print(f"{NAME}: {self.host}: the server did not stop: {e}", file=sys.stderr)
        for key, value in (("rows", s.rows), ("clients", s.clients), ("rounds", s.rounds),
                           ("sample", self.sample), ("sections", s.sections)):
            self.record(0, "info", key, value)
        lines = self.timings.read_text(encoding="utf-8")
        self.timings.write_text("host\tround\tmeasure\tcase\tvalue\n" + lines, encoding="utf-8")
        sys.stdout.flush()
        tables = subprocess.run([sys.executable, str(SOURCE / "bench" / "firebird_tables.py"), str(self.timings)])
        if tables.returncode != 0:
            raise Stop("no tables from the timings")


def loadavg():
    """The machine's load averages over 1, 5 and 15 minutes."""
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def usage():
    """Prints how to run the benchmark and exits 2."""
    print(__doc__.rstrip(), file=sys.stderr)
    sys.exit(2)


def parse(argv):
    """The hosts and the optional folder of ARGV: --host HOST (or
    --host=HOST) options, then at most one folder; the hosts default to
    QUARVEL_BENCH_HOSTS, else fb3."""
    chosen = []
    args = list(argv)
    while args:
        if args[0] == "--host":
            if len(args) < 2:
                usage()
            chosen.append(args[1])
            del args[:2]
        elif args[0].startswith("--host="):
            chosen.append(args.pop(0)[len("--host="):])
        elif args[0].startswith("-"):
            usage()
        else:
            break
    hosts = chosen or os.environ.get("QUARVEL_BENCH_HOSTS", "fb3").split()
    if len(args) > 1 or not hosts:
        usage()
    return hosts, (args[0] if args else "")


def main(argv):
    """The run: checks the hosts and the build, then each host in turn in
    its own folder; exits non-zero if any host could not be measured."""
    hosts, folder = parse(argv)
    try:
        settings = settings_from_environment()
    except ValueError as e:
        print(f"{NAME}: {e}", file=sys.stderr)
        return 2
    for host in hosts:
        try:
            known = fb.describe(host).has("udr")
        except fb.Failure:
            known = False
        if not known:
            print(f"{NAME}: unknown host {host}, or one without UDR (tools/firebird/hosts.conf)", file=sys.stderr)
            return 1
    for f in ("quarvel.so", "libquarvel_udr.so", "bench/libquarvel_bench_floor.so"):
        if not (settings.build / f).is_file():
            print(f"{NAME}: no {settings.build / f}: build the project first (QUARVEL_BUILD_DIR names the tree)",
                  file=sys.stderr)
            return 1
    settings = settings._replace(build=settings.build.resolve())

    failed = []
    with fb.work_folder("quarvel-rows-bench", folder or None) as top:
        top = pathlib.Path(top)
        everything = ["host\tround\tmeasure\tcase\tvalue\n"]
        for host in hosts:
            path = top if host == "fb3" else top / "hosts" / host
            bench = HostBench(settings, host, path)
            with contextlib.suppress(FileNotFoundError):
                bench.timings.unlink()
            # One host that cannot be measured does not stop the others.
            try:
                bench.run()
            except (Stop, fb.Failure, OSError, subprocess.SubprocessError) as e:
                print(f"{NAME}: {host}: {e}", file=sys.stderr)
                failed.append(host)
                continue
            everything += bench.timings.read_text(encoding="utf-8").splitlines(keepends=True)[1:]
        (top / "timings.tsv").write_text("".join(everything), encoding="utf-8")
        if folder:
            print(f"\nraw timings: {top / 'timings.tsv'}")
    if failed:
        print(f"{NAME}: could not measure on: {' '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
