#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A module inside a private server, where every attachment of a
SuperServer shares one loaded module and so one generator, and every
attachment of a Classic server has a process and a generator of its own.
Both interfaces run these. Each
takes the options --mode MODE (the server, default the host's first)
and --database PATH (the database on that server whose functions are
drawn from, default the server's own, which has the legacy declarations).

  server.py shared WORK [--mode MODE] [--database PATH]
      A seed set in one attachment decides what the next attachments draw,
      against the known answers (WORK/generated/known_answers.json).
  server.py concurrent WORK CLIENTS ROWS CHECK [--mode MODE] [--database PATH]
      After SetRandSeed(0), CLIENTS attachments at once each fetch ROWS
      fractions; together they must receive exactly the first CLIENTS x
      ROWS states of the sequence, none twice, each client's in the order
      of the sequence. CHECK is the build's sequence_check
      (tests/sequence_check.c), which knows the sequence from the
      reference stepper.
  server.py separate WORK CLIENTS ROWS CHECK [--mode MODE] [--database PATH]
      For a Classic server: CLIENTS attachments at once each seed 0 and
      fetch ROWS fractions, and each receives exactly the first ROWS
      states, in order.

They reseed the server's generator: the caller holds the server's
resource lock (tools/firebird/firebird.cmake).
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

SEED_ZERO = "select SetRandSeed(0) from rdb$database;"
DRAW = "select cast(GetRandom(100) as integer) from rdb$database;"


def attach(work, server, dsn, *statements):
    """Runs STATEMENTS in a new attachment to DSN on SERVER and returns the
    values they gave, then any error lines, as one list."""
    done = work.server_isql("set heading off;\n" + "\n".join(statements) + "\n", dsn, server=server)
    return done.values + done.errors


def target(work, options):
    """The server and the DSN that OPTIONS (--mode, --database) name."""
    parser = argparse.ArgumentParser(prog="server.py")
    parser.add_argument("--mode"), parser.add_argument("--database")
    given = parser.parse_args(options)
    server = work.server(given.mode)
    if given.database is None:
        return server, server.dsn
    return server, server.dsn_of(given.database)


def cmd_shared(work, *options):
    """A seed set in one attachment decides what the next ones draw."""
    server, dsn = target(work, options)
    five = [str(c["value"]) for c in fb.known_answers(work)["answers"]["seed_zero_five_of_100"]["calls"]]
    report = fb.Report()
    report.check("attachment 1 seeds 0 and draws", ["0", five[0]], attach(work, server, dsn, SEED_ZERO, DRAW))
    report.check("attachment 2 continues the sequence", [five[1]], attach(work, server, dsn, DRAW))
    report.check("attachment 3 continues it again", five[2:4], attach(work, server, dsn, DRAW, DRAW))
    return report.summary()


def run_clients(work, server, dsn, clients, rows, folder, seed_each):
    """Starts CLIENTS attachments to DSN at once, each fetching ROWS draws
    as states (after a SetRandSeed(0) of its own with SEED_EACH, whose 0 is
    left out), and writes client I's states to FOLDER/clientI, one per
    line. Failure if a client did not end well."""
    block = fb.state_draws(rows)
    head = SEED_ZERO + "\n" if seed_each else ""

    def client(i):
        done = work.server_isql("set heading off;\n" + head + block, dsn, server=server)
        states = done.values[1:] if seed_each else done.values
        (folder / f"client{i}").write_text("".join(s + "\n" for s in states))
        return done

    failed = [f"client {i}: {done.output.strip()[-500:]}"
              for i, done in enumerate(fb.run_clients(clients, client)) if not done.ok]
    if failed:
        raise fb.Failure("a client did not finish\n" + "\n".join(failed))


def cmd_concurrent(work, clients, rows, check, *options):
    """Clients drawing at once from one generator receive exactly the
    first states of the sequence, none twice."""
    server, dsn = target(work, options)
    clients, rows = int(clients), int(rows)
    seeded = attach(work, server, dsn, SEED_ZERO)
    if seeded != ["0"]:
        raise fb.Failure(f"SetRandSeed(0) gave {seeded}")
    with tempfile.TemporaryDirectory() as out:
        folder = pathlib.Path(out)
        run_clients(work, server, dsn, clients, rows, folder, seed_each=False)
        files = [str(folder / f"client{i}") for i in range(clients)]
        return subprocess.run([check, str(clients * rows)] + files).returncode == 0


def cmd_separate(work, clients, rows, check, *options):
    """On a Classic server each attachment draws the sequence from its own
    seed, whatever the others draw meanwhile."""
    server, dsn = target(work, options)
    clients, rows = int(clients), int(rows)
    ok = True
    with tempfile.TemporaryDirectory() as out:
        folder = pathlib.Path(out)
        run_clients(work, server, dsn, clients, rows, folder, seed_each=True)
        for i in range(clients):
            print(f"client {i}: ", end="", flush=True)
            ok = subprocess.run([check, str(rows), str(folder / f"client{i}")]).returncode == 0 and ok
    return ok


if __name__ == "__main__":
    fb.main({"shared": cmd_shared, "concurrent": cmd_concurrent, "separate": cmd_separate})
