#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""InitRandom inside the engine seeds from the UTC time of day: it returns
0, and the next fraction is one step from a millisecond of the day between
two clock readings taken around the engine process (judged by CHECK, the
build's sequence_check, from the reference stepper). CTest runs it with a
local time far from UTC (TZ), which the engine's process inherits, so a
module that read local time would fail it.

  clock.py init-random WORK CHECK [DATABASE]
      DATABASE (default: the embedded engine's, with the legacy
      declarations) declares the functions.
  clock.py server-init-random WORK CHECK [DATABASE]
      the same through WORK's server, which its fixture starts with the
      same local time; DATABASE (default: the server's own, with the
      legacy declarations) is a path the server opens.
"""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402


def day_ms(check):
    """The milliseconds of the UTC day now, read as the module reads them."""
    return subprocess.run([check, "now"], stdout=subprocess.PIPE, text=True, check=True).stdout.strip()


QUERY = ("set heading off;\nselect InitRandom() from rdb$database;\n"
         "select cast(GetRandom(0) * 4294967296e0 as bigint) from rdb$database;\n")


def cmd_init_random(work, check, database=None):
    """InitRandom returns 0 and seeds from the UTC clock read around it."""
    return judge(check, lambda: work.isql(QUERY, database=database or None))


def cmd_server_init_random(work, check, database=None):
    """InitRandom through the server: 0, and a seed from the UTC clock."""
    server = work.server()
    dsn = server.dsn_of(database) if database else None
    return judge(check, lambda: work.server_isql(QUERY, dsn, server=server))


def judge(check, call):
    """Runs CALL (InitRandom and one draw) between two readings of the UTC
    clock and checks what it returned against them."""
    before = day_ms(check)
    done = call()
    after = day_ms(check)
    got = done.values + done.errors
    report = fb.Report()
    report.check("InitRandom returns 0", "0", got[0] if got else "")
    if len(got) != 2:
        report.fail("InitRandom and one draw", f"  got: {got}")
    elif subprocess.run([check, "clock", before, after, got[1]]).returncode == 0:
        report.ok("the state is one step from the UTC time of day")
    else:
        report.fail("the state is one step from the UTC time of day")
    return report.summary()


if __name__ == "__main__":
    fb.main({"init-random": cmd_init_random, "server-init-random": cmd_server_init_random})
