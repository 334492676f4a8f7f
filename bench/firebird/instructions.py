#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Instructions per row or call inside Firebird, counted by valgrind's
callgrind in the embedded engine: a count that a busy machine does not
change, where the times of bench/firebird/rows.py swing by tens of per
cent between two runs of the same statement. Each case runs in two isql
processes, one counting ROWS rows (or calls) and one counting ROWS / 100;
the difference over the rows between them is the cost of one row, start-up
and warm-up cancelled. Of that, the instructions inside libquarvel_udr.so
itself are shown apart: the rest is the engine's.

  bench/firebird/instructions.py [--host HOST] [DIR]
      HOST: fb3 (default), fb5 or fb6 (the hosts whose programs run on
      this machine as they are, not under chroot, an emulator or Wine);
      DIR keeps the engine root and the database (default: a temporary
      folder, removed afterwards)
  QUARVEL_BUILD_DIR=DIR            build tree (default: build/dev)
  QUARVEL_INSTRUCTION_ROWS=N       rows or calls per case (default 100000,
                                   a multiple of 100000)

Needs valgrind (scripts/deps.sh callgrind). A measurement, not a test: it
asserts nothing.
"""
import os
import pathlib
import shutil
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tools" / "firebird"))
import harness as fb  # noqa: E402
from support import leading_number, quiet, run_group  # noqa: E402

NAME = "instructions.py"
# One isql process under callgrind may run this long (seconds).
TIMEOUT = 900

# The cases: label and statement, where N is the row count and K = N / 1000
# the rows of the cross join's second table.
CASES = (
    ("RandomRowsE(N, 0, 5, 10), per row", "select count(num), count(str) from RandomRowsE(N, 0, 5, 10)"),
    ("SeededRowsE(1, 0, N, 0, 5, 10), per row",
     "select count(num), count(str) from SeededRowsE(1, 0, N, 0, 5, 10)"),
    ("GetRandom(0), per call", "select count(n) from (select GetRandom(0) as n from thousand a"
     " cross join (select first K i from thousand) b)"),
    ("GetRandom(b.i), per call", "select count(n) from (select GetRandom(b.i) as n from thousand a"
     " cross join (select first K i from thousand) b)"),
    ("GetRandomAt(42, 7, 0), per call", "select count(n) from (select GetRandomAt(42, 7, 0) as n from thousand a"
     " cross join (select first K i from thousand) b)"),
    ("GetRandomAt(42, b.i, 0), per call", "select count(n) from (select GetRandomAt(42, b.i, 0) as n"
     " from thousand a cross join (select first K i from thousand) b)"),
)
THOUSAND = ("create table thousand (i integer);\ncommit;\nset term ^ ;\nexecute block as declare i integer = 0;"
            " begin while (i < 1000) do begin insert into thousand values (:i); i = i + 1; end end^\n"
            "set term ; ^\ncommit;\n")


class Stop(Exception):
    """The measurement cannot go on; the message says why."""


def fill(statement, rows):
    """STATEMENT for ROWS rows: N the rows, K the rows over 1000."""
    return statement.replace("N", str(rows)).replace("K", str(rows // 1000))


def annotated_counts(text):
    """The instructions in all and inside libquarvel_udr.so of
    callgrind_annotate's listing TEXT (every function's own count, one per
    line, its object at the end, thousands separated by commas)."""
    total = module = 0
    for line in text.splitlines():
        cells = line.split()
        if not cells:
            continue
        if "PROGRAM TOTALS" in line:
            total = leading_number(cells[0].replace(",", ""))
        if line.endswith("libquarvel_udr.so]"):
            module += leading_number(cells[0].replace(",", ""))
    return total, module


class Counter:
    """Counts one isql process's instructions under callgrind in the
    embedded engine of a work folder."""

    def __init__(self, work, db):
        """WORK is the set-up work folder, DB the database the cases run
        on."""
        self.work = work
        self.db = db
        engine = work.embedded
        self.env = work.environment(root=engine.root, lock=engine.lock)
        # valgrind goes between the host's wrapper and its isql: over the
        # wrapper it would count the wrapper.
        self.wrap = work.wrap(engine.root)
        self.isql = work.bare_command("isql", root=engine.root)

    def count(self, sql):
        """The instructions of one isql process running SQL: in total and
        in libquarvel_udr.so."""
        path = self.work.path
        script, out, log = path / "case.sql", path / "callgrind.out", path / "valgrind.log"
        script.write_text(f"set heading off;\n{sql};\n", encoding="utf-8")
        argv = (self.wrap + ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + self.isql
                + ["-q", "-b", "-u", "SYSDBA", "-ch", "UTF8", "-i", str(script), str(self.db)])
        code, err = run_group(argv, self.env, TIMEOUT)
        log.write_text(err, encoding="utf-8")
        if code != 0:
            raise Stop(f"valgrind failed ({code}): " + "\n".join(err.splitlines()[-5:]))
        listing = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no", "--show-percs=no",
                                  str(out)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if listing.returncode != 0:
            raise Stop(f"callgrind_annotate failed on {out}")
        return annotated_counts(listing.stdout)


def usage():
    """Prints how to run the measurement and exits 2."""
    print(__doc__.rstrip(), file=sys.stderr)
    sys.exit(2)


def check(argv):
    """The host, the folder, the build and the rows of ARGV and the
    environment, checked before anything is made; Stop says what is
    wrong."""
    args = list(argv)
    host = "fb3"
    if args and args[0] == "--host":
        if len(args) < 2:
            raise Stop("--host needs a host")
        host = args[1]
        del args[:2]
    if len(args) > 1 or (args and args[0].startswith("-")):
        usage()
    folder = args[0] if args else ""
    build = pathlib.Path(os.environ.get("QUARVEL_BUILD_DIR") or SOURCE / "build" / "dev")
    text = os.environ.get("QUARVEL_INSTRUCTION_ROWS", "100000")
    for program in ("valgrind", "callgrind_annotate"):
        if shutil.which(program) is None:
            raise Stop(f"{program} is missing: scripts/deps.sh callgrind")
    try:
        described = fb.describe(host)
    except fb.Failure:
        described = None
    if described is None or not described.has("udr"):
        raise Stop(f"unknown host {host}, or one without UDR")
    if described.kind not in ("system", "tree"):
        raise Stop(f"{host} runs its programs under {described.kind}, where valgrind is not")
    if not text.isdigit() or int(text) <= 0 or int(text) % 100000 != 0:
        raise Stop("QUARVEL_INSTRUCTION_ROWS must be a multiple of 100000")
    for f in ("quarvel.so", "libquarvel_udr.so"):
        if not (build / f).is_file():
            raise Stop(f"no {build / f}: build the project first (QUARVEL_BUILD_DIR names the tree)")
    return host, folder, build.resolve(), int(text)


def measure(host, path, build, rows):
    """Sets up HOST's embedded engine in PATH with a database of the UDR
    routines and prints the table of instructions per row or call and the
    ratios of the in-host benchmark's goals."""
    with quiet():
        if host != "fb3":
            fb.host_setup(path, build / "generated", host)
        fb.embedded_setup(path, build / "quarvel.so", build / "libquarvel_udr.so")
    work = fb.Work(path)
    db = path / "instructions.fdb"
    with quiet():
        work.new_database(str(db), "udr")
    made = work.isql(THOUSAND, database=str(db))
    if not made.ok:
        raise Stop(f"cannot make {db}: {made.output.strip()}")
    counter = Counter(work, db)
    few = rows // 100
    n = rows - few
    version = work.engine_version(str(work.embedded.database)).strip()
    print(f"{host}: Firebird {version}, embedded; valgrind --tool=callgrind")
    print(f"\nInstructions per row or call: (the count at {rows} - the count at {few}) / {n}")
    print(f"  {'case':<44} {'in all':>12} {'in module':>12}", flush=True)
    per = []
    for label, statement in CASES:
        many_total, many_module = counter.count(fill(statement, rows))
        few_total, few_module = counter.count(fill(statement, few))
        per.append((many_total - few_total) / n)
        print("  %-44s %12.1f %12.1f" % (label.replace("N", str(rows)), (many_total - few_total) / n,
                                         (many_module - few_module) / n), flush=True)
    # The ratios of the in-host benchmark's goals, in instructions.
    print("\n  %-44s %12.3f" % ("SeededRowsE / RandomRowsE, per row", per[1] / per[0]))
    print("  %-44s %12.3f" % ("GetRandomAt(42, b.i, 0) / GetRandom(0)", per[5] / per[2]))


def main(argv):
    """Checks the arguments, then measures in the given or a temporary
    folder; exits 1 with the reason when it cannot."""
    try:
        host, folder, build, rows = check(argv)
        with fb.work_folder("quarvel-instructions", folder or None) as path:
            measure(host, pathlib.Path(path), build, rows)
    except (Stop, fb.Failure, OSError) as e:
        print(f"{NAME}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
