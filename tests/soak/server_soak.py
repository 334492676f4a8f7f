#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Server soak: many clients of the private SuperServer call the module at
once for a bounded time, as a busy server does, and the server must come
through unharmed.

  server_soak.py run WORK [--udr] [SECONDS]

WORK is the host's work folder (tools/firebird/README.md; the build tree
for the system's Firebird 3.0). 16 clients draw without pause through
GetRandom, RandomStr and RandomStrE at random valid arguments (string
lengths within the declared 255), each result checked against its range,
length and alphabet, while one more client keeps reseeding with
SetRandSeed and InitRandom. With --udr, on a host that runs UDR, the
clients alternate between the legacy functions (the fixture's database)
and the UDR ones (a database of this test's own, sql/quarvel-udr.sql).
Afterwards the server must be the same live process, the logs must show
no fault, and SetRandSeed(0) followed by five GetRandom(100) must give the
known answer (line seed_zero_five_of_100 of tests/known_answers.txt) on
each interface. The figures go to WORK/reliability/server-soak.txt, which
scripts/reliability.sh reads. SECONDS defaults to $QUARVEL_SOAK_SECONDS or
60.

Needs the host's server and holds its resource lock (it reseeds the
server's generators).
"""
import glob
import multiprocessing
import os
import pathlib
import random
import re
import shutil
import sys
import time
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

CLIENTS = 16
STATEMENTS = 40     # per attachment of a drawing client
ROWS = 100          # per statement, three calls each
RESEEDS = 100       # SetRandSeed + InitRandom pairs per attachment
# What a server log line looks like when the engine or a module broke.
FAULT = re.compile(r"access violation|segmentation|signal|bugcheck|consistency check|fatal|abort|"
                   r"exception|crash|core dump|out of memory", re.IGNORECASE)
LETTERS = re.compile(r"\[[A-Za-z]*\]")


def draw_statement(rng):
    """A statement of ROWS rows, each calling the three drawing functions
    once at random valid arguments that it also returns, so that every row
    can be judged on its own."""
    r = 0 if rng.randrange(4) == 0 else rng.randrange(1 << 30) + 1
    a = rng.randrange(256)
    b = a + rng.randrange(256 - a)
    c = rng.randrange(256)
    d = c + rng.randrange(256 - c)
    return (f"with recursive n(i) as (select 1 from rdb$database union all select i + 1 from n "
            f"where i < {ROWS})\n"
            f"select {r}, {a}, {b}, {c}, {d}, GetRandom({r}), char_length(RandomStr({a}, {b})), "
            f"'[' || RandomStrE({c}, {d}) || ']' from n;\n")


def good_row(fields):
    """Is one row of draw_statement right: the draw below its range (a
    fraction for range 0), both lengths in [min, max - 1] (min when max ==
    min), letters only?"""
    if len(fields) != 8:
        return False
    try:
        r, a, b, c, d = (int(f) for f in fields[:5])
        g, length = float(fields[5]), int(fields[6])
    except ValueError:
        return False
    text = fields[7]
    ok = 0 <= g < 1 if r == 0 else g == int(g) and 0 <= g < r
    ok = ok and a <= length <= (b - 1 if b > a else a)
    return (ok and LETTERS.fullmatch(text) is not None
            and c <= len(text) - 2 <= (d - 1 if d > c else c))


def check_rows(text, err):
    """The rows of isql's output of draw_statement and how many are wrong;
    each wrong row goes to ERR."""
    rows = bad = 0
    for line in text.splitlines():
        fields = line.split()
        if not fields:
            continue
        rows += 1
        if not good_row(fields):
            bad += 1
            err.write(f"bad row: {line}\n")
    return rows, bad


class Soak:
    """One run: the work folder, the interfaces' DSNs, the deadline and
    the folder of the clients' files."""

    def __init__(self, work, folder, udr_dsn, deadline):
        self.work = work
        self.folder = folder
        self.legacy_dsn = work.server().dsn
        self.udr_dsn = udr_dsn
        self.deadline = deadline

    def dsn_of(self, n):
        """The DSN of client number N: legacy for even N, UDR for odd N
        when the run has UDR."""
        return self.udr_dsn if self.udr_dsn and n % 2 == 1 else self.legacy_dsn

    def drawing_client(self, i):
        """A drawing client: attachment after attachment until the
        deadline. Returns (calls, errors)."""
        rng = random.Random()
        dsn = self.dsn_of(i)
        calls = errors = 0
        with open(self.folder / f"client{i}.err", "a") as err:
            while time.time() < self.deadline:
                sql = "set heading off;\n" + "".join(draw_statement(rng) for _ in range(STATEMENTS))
                (self.folder / f"client{i}.sql").write_text(sql)
                done = self.work.server_isql(sql, dsn)
                err.write(done.stderr)
                rows, bad = check_rows(done.stdout, err)
                if done.ok:
                    calls += 3 * rows
                    errors += bad + (0 if rows == STATEMENTS * ROWS else 1)
                else:
                    errors += 1
        return calls, errors

    def reseeding_client(self):
        """The reseeding client: SetRandSeed with random values and
        InitRandom, each result checked (the seed itself, and 0),
        alternating the interfaces. Returns (calls, errors)."""
        rng = random.Random()
        calls = errors = turn = 0
        with open(self.folder / "reseeder.err", "a") as err:
            while time.time() < self.deadline:
                dsn = self.dsn_of(turn)
                turn += 1
                seeds = [rng.randrange(-2 ** 31, 2 ** 31) for _ in range(RESEEDS)]
                sql = "set heading off;\n" + "".join(
                    f"select SetRandSeed({s}) from rdb$database;\nselect InitRandom() from rdb$database;\n"
                    for s in seeds)
                done = self.work.server_isql(sql, dsn)
                err.write(done.stderr)
                if done.values == [v for s in seeds for v in (str(s), "0")]:
                    calls += 2 * RESEEDS
                else:
                    errors += 1
        return calls, errors


def run_client(work_path, folder, udr_dsn, deadline, i):
    """Client I of a soak on the work folder WORK_PATH until DEADLINE: the
    drawing clients 0 .. CLIENTS - 1, then the reseeding one. Returns
    (calls, errors); a client that raises counts as one error, as a client
    that never reported would."""
    try:
        soak = Soak(fb.Work(work_path), folder, udr_dsn, deadline)
        return soak.drawing_client(i) if i < CLIENTS else soak.reseeding_client()
    except Exception:
        traceback.print_exc()
        return 0, 1


def run_clients(work_path, folder, udr_dsn, deadline):
    """Every client of the soak at once, each in a process of its own
    (forked, so that it starts at once), and their (calls, errors) in
    order once all have ended. A client that ends without an answer counts
    as one error."""
    context = multiprocessing.get_context("fork")
    clients = []
    for i in range(CLIENTS + 1):
        receiver, sender = context.Pipe(duplex=False)

        def client(i=i, sender=sender):
            sender.send(run_client(work_path, folder, udr_dsn, deadline, i))

        process = context.Process(target=client)
        process.start()
        sender.close()
        clients.append((process, receiver))
    results = []
    for process, receiver in clients:
        try:
            results.append(receiver.recv())
        except EOFError:
            results.append((0, 1))
        process.join()
    return results


def final_sequence(work, dsn):
    """SetRandSeed(0) and five GetRandom(100) in one attachment: the five
    draws as one line (with any error text after them)."""
    sql = ("set heading off;\nselect SetRandSeed(0) from rdb$database;\n"
           + "select cast(GetRandom(100) as integer) from rdb$database;\n" * 5)
    done = work.server_isql(sql, dsn)
    line = " ".join(fb.values(done.stdout + done.stderr))
    return line[2:] if line.startswith("0 ") else line


def engine_logs(work):
    """The logs the engine writes to: a firebird.log in its root where the
    build keeps it there (a relocatable tree does), Debian's fixed log
    otherwise (for a host in a Debian root, that root's), and the server's
    own output."""
    server = work.server()
    host = work.host
    if host.kind == "chroot":
        pattern = f"{work.rootfs}/usr/lib/*/firebird/{host.series}/firebird{host.series}.log"
        system_log = (sorted(glob.glob(pattern)) or [pattern])[0]
    else:
        system_log = "/var/log/firebird/firebird3.0.log"
    return [server.root / "firebird.log", pathlib.Path(system_log), server.log]


def size(path):
    """PATH's size in bytes, 0 when it is not there."""
    try:
        return path.stat().st_size
    except OSError:
        return 0


def count_faults(logs, sizes):
    """The fault lines that LOGS gained beyond their SIZES, printed under
    each log's name; returns their count."""
    faults = 0
    for log, start in zip(logs, sizes):
        if not log.is_file():
            continue
        with open(log, "rb") as f:
            f.seek(start)
            lines = [line for line in f.read().decode("utf-8", "replace").splitlines() if FAULT.search(line)]
        if lines:
            print(f"faults in {log}:")
            print("\n".join(lines))
            faults += len(lines)
    return faults


def cmd_run(work, *args):
    """The soak on WORK's server: run WORK [--udr] [SECONDS]."""
    args = list(args)
    udr = bool(args) and args[0] == "--udr"
    if udr:
        args.pop(0)
    seconds = args[0] if args else os.environ.get("QUARVEL_SOAK_SECONDS", "60")
    if len(args) > 1 or not seconds.isdigit():
        raise fb.Failure("usage: server_soak.py run WORK [--udr] [SECONDS] (SECONDS a number)")
    # --udr asks for the UDR functions where the host runs them.
    udr = udr and work.host.has("udr")
    server = work.server()
    known_five = " ".join(str(call["value"]) for call in
                          fb.known_answers(work)["answers"]["seed_zero_five_of_100"]["calls"])
    folder = work.path / "soak" / "server"
    figures = work.path / "reliability" / "server-soak.txt"
    shutil.rmtree(folder, ignore_errors=True)
    figures.unlink(missing_ok=True)
    folder.mkdir(parents=True)
    figures.parent.mkdir(parents=True, exist_ok=True)

    # The logs to watch, and their sizes now, so that only what the soak's
    # time appended is judged.
    logs = engine_logs(work)
    sizes = [size(log) for log in logs]
    if not server.alive():
        raise fb.Failure(f"the server (pid {server.pid}) is not running")

    interfaces, udr_dsn = "legacy", ""
    if udr:
        interfaces = "legacy+UDR"
        if not (work.embedded.udr_dir / "libquarvel_udr.so").is_file():
            raise fb.Failure(f"no libquarvel_udr.so in {work.embedded.udr_dir}")
        udr_dsn = server.dsn_of(folder / "udr.fdb")
        try:
            work.new_database(udr_dsn, "udr")
        except fb.Failure as error:
            raise fb.Failure(f"the UDR database failed: {error}")

    start = int(time.time())
    # Each client is a process of its own, as each was a shell of its own:
    # checking 4,000 rows after every statement takes long enough that 17
    # threads under one interpreter lock would draw a third less.
    results = run_clients(work.path, folder, udr_dsn, start + int(seconds))
    elapsed = int(time.time()) - start
    calls = sum(c for c, _ in results)
    client_errors = sum(e for _, e in results)

    server_faults = 0
    if not server.alive():
        print(f"the server process {server.pid} is gone")
        server_faults = 1
    server_faults += count_faults(logs, sizes)

    final = final_sequence(work, server.dsn)
    final_udr = final_sequence(work, udr_dsn) if udr else ""
    text = (f"seconds={elapsed}\nclients={CLIENTS}\ninterfaces={interfaces}\ncalls={calls}\n"
            f"server_faults={server_faults}\nclient_errors={client_errors}\n"
            f"final_sequence={final}\nfinal_sequence_udr={final_udr}\n")
    figures.write_text(text)
    print(text, end="")

    ok = server_faults == 0
    if client_errors:
        print("client errors, first lines:")
        lines = []
        for err in sorted(folder.glob("*.err")):
            lines += err.read_text(errors="replace").splitlines()
        print("\n".join(lines[:20]))
        ok = False
    report = fb.Report()
    report.check("legacy: SetRandSeed(0) then five GetRandom(100)", known_five, final)
    if udr:
        report.check("UDR: SetRandSeed(0) then five GetRandom(100)", known_five, final_udr)
    return ok and bool(report)


if __name__ == "__main__":
    fb.main({"run": cmd_run})
