#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quarvel inside the Firebird of another CPU or system, whose embedded
engine runs under qemu-user or Wine (a qemu or wine host of
tools/firebird/hosts.conf). WORK is the host's work folder
(BUILD/hosts/<host>), set up by the layer's fixtures; the UDR cases use
tests/udr's database (WORK/udr/embedded.fdb).

  foreign.py cases WORK legacy|udr
      The known answers: WORK/generated/known-answers.cases through the
      legacy functions, or known-answers-udr.cases through UDR.
  foreign.py concurrent WORK CLIENTS ROWS CHECK
      CLIENTS engine processes on one database at once (each waits until
      all are attached), every other one drawing through the UDR module:
      each seeds its own module with 0 and fetches ROWS fractions, which
      must be the first ROWS states of the sequence in order (CHECK, the
      target's sequence_check, run under the host's emulator). An embedded
      engine loads a module of its own in each process, so unlike a
      server's clients they share no generator.
"""
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

# The legacy database gets the UDR module's two functions beside the
# legacy ones, and the table in which the clients say they are there.
PREPARE = """recreate table arrivals (client integer);
set term ^ ;
create or alter function UdrGetRandom(range integer) returns double precision
  external name 'quarvel_udr!GetRandom' engine udr^
create or alter function UdrSetRandSeed(seed integer) returns integer
  external name 'quarvel_udr!SetRandSeed' engine udr^
set term ; ^
commit;
"""
# How long a client waits for the others to attach, in seconds.
ARRIVAL_SECONDS = 30


def cmd_cases(work, interface):
    """The known answers through the legacy functions (on the embedded
    database) or through UDR (on tests/udr's database)."""
    if interface == "legacy":
        return fb.run_cases(work.runner(), work.generated / "known-answers.cases")
    if interface == "udr":
        return fb.run_cases(work.runner(database=work.path / "udr" / "embedded.fdb"),
                            work.generated / "known-answers-udr.cases")
    raise fb.Failure(f"unknown interface {interface} (legacy or udr)")


def client_script(i, clients, rows):
    """The isql script of the Ith of CLIENTS: says it is there, prints how
    many clients had arrived when it stopped waiting for all of them
    (ARRIVAL_SECONDS at most), its module's SetRandSeed(0), then its ROWS
    draws as states. Even clients draw through the legacy module, odd ones
    through UDR."""
    prefix = "Udr" if i % 2 else ""
    return f"""set heading off;
insert into arrivals values ({i});
commit;
set term ^ ;
execute block returns (arrived integer) as
  declare started timestamp;
begin
  started = cast('NOW' as timestamp);
  arrived = 0;
  while (arrived < {clients}
         and datediff(second from started to cast('NOW' as timestamp)) < {ARRIVAL_SECONDS}) do
    in autonomous transaction do
      select count(*) from arrivals into arrived;
  suspend;
end^
set term ; ^
select {prefix}SetRandSeed(0) from rdb$database;
{fb.state_draws(rows, prefix + "GetRandom")}"""


def cmd_concurrent(work, clients, rows, check):
    """CLIENTS embedded engine processes at once on the embedded database,
    each drawing ROWS states from seed 0 through its own module, judged by
    the target's sequence_check CHECK."""
    clients, rows = int(clients), int(rows)
    prepared = work.isql(PREPARE)
    if not prepared.ok:
        raise fb.Failure(f"cannot prepare the database: {prepared.output.strip()}")
    results = fb.run_clients(clients, lambda i: work.isql(client_script(i, clients, rows)))
    report = fb.Report()
    unfinished = [i for i, done in enumerate(results) if not done.ok]
    if unfinished:
        for i in unfinished:
            print(f"client {i}: {results[i].output.strip()}")
        report.fail("a client did not finish")
        return False
    wrap = work.wrap(work.embedded.root)
    with tempfile.TemporaryDirectory(prefix="quarvel-foreign-") as out:
        for i, done in enumerate(results):
            module = "UDR" if i % 2 else "legacy"
            got = done.values + ["", ""]
            report.check(f"client {i} ({module}) saw all {clients} clients attached", str(clients), got[0])
            report.check(f"client {i} ({module}) seeded 0", "0", got[1])
            draws = pathlib.Path(out) / f"draws{i}"
            draws.write_text("".join(v + "\n" for v in done.values[2:]))
            print(f"client {i} ({module}): ", end="", flush=True)
            judged = subprocess.run(wrap + [check, str(rows), str(draws)])
            if judged.returncode != 0:
                report.fail(f"client {i} ({module}): sequence_check exited {judged.returncode}")
    return bool(report)


if __name__ == "__main__":
    fb.main({"cases": cmd_cases, "concurrent": cmd_concurrent})
