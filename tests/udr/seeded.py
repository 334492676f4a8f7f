#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The seeded rows procedures SeededRows and SeededRowsE and the keyed
GetRandomAt inside a real Firebird engine, on the rows procedures' database
WORK/udr/rows.fdb (rows.py database makes it, with the long and the refused
declarations of rows-declarations.sql):

    seeded.py same WORK        from first_row 0, a seed's rows are those of
                               SetRandSeed(seed) then RandomRows, row by
                               row, bytes included; the shared generator is
                               where it was before them
    seeded.py partitions WORK  four calls from first_row 0, k, 2k and 3k, in
                               four attachments, make one call of 4k rows
    seeded.py keyed WORK       every line of tests/keyed_values.txt through
                               GetRandomAt, the shared generator untouched
    seeded.py edges WORK       seeded-cases.txt; then calls at the skip limit
                               return their first row (times reported, not
                               asserted)
    seeded.py server WORK CLIENTS ROWS
                               while CLIENTS attachments of the private
                               server's WORK/udr/server.fdb reseed and draw
                               from the shared generator in a loop, CLIENTS
                               others take the same ROWS rows of
                               SeededRowsE: each gets exactly what one
                               attachment got alone

WORK is the host's work folder. The refused calls are in
rows-bad-arguments.txt (rows.py errors). "server" moves the server's
shared generator: the caller holds the server's resource lock.
"""

import concurrent.futures
import re
import time

from rows_common import HERE, NEXT_STATE, difference, fb, row_columns, rows_runner, run_rows
from rows_common import server_dsn

# What the engine's clock says, in milliseconds.
ENGINE_MS = ("cast(datediff(millisecond from timestamp '2000-01-01 00:00:00' "
             "to cast('NOW' as timestamp)) as bigint)")


def section(lines, mark):
    """The lines of LINES between the line MARK and the next line that is a
    mark (a single capital letter)."""
    out, on = [], False
    for line in lines:
        if re.fullmatch(r"[A-Z]", line):
            on = line == mark
        elif on:
            out.append(line)
    return out


# seed, rows, range, min, max, seeded procedure, RandomRows procedure,
# width. Both alphabets; lengths below, across and at 16, with discards; a
# fixed length; one case of strings of 32,000 or more; seeds at the edges
# of the integer range.
SAME_CASES = [
    (0, 50, 0, 0, 10, "SeededRowsE", "RandomRowsE", 255),
    (12345, 40, 100, 14, 20, "SeededRowsE", "RandomRowsE", 255),
    (-1, 30, 1, 16, 17, "SeededRowsE", "RandomRowsE", 255),
    (2147483647, 30, -1, 0, 256, "SeededRows", "RandomRows", 255),
    (-2147483648, 30, 7, 10, 10, "SeededRows", "RandomRows", 255),
    (99, 3, 0, 32000, 32766, "SeededRowsELong", "RandomRowsELong", 32765),
]


def cmd_same(work):
    """In one engine process: SetRandSeed(seed) and RandomRows' rows; then,
    after SetRandSeed(555), the seeded rows from first_row 0 and the state
    after them, which must be the state right after SetRandSeed(555)."""
    report, runner = fb.Report(), rows_runner(work)
    for case in SAME_CASES:
        seed, rows, range_, min_, max_, seeded, random, width = case
        name = "|".join(map(str, case))
        cols = row_columns(range_, width)
        sql = (f"select SetRandSeed({seed}) from rdb$database;\n"
               f"select 'R' from rdb$database;\n"
               f"select {cols} from {random}({rows}, {range_}, {min_}, {max_});\n"
               f"select 'Q' from rdb$database;\nselect SetRandSeed(555) from rdb$database;\n"
               f"select 'S' from rdb$database;\n"
               f"select {cols} from {seeded}({seed}, 0, {rows}, {range_}, {min_}, {max_});\n"
               f"select 'T' from rdb$database;\n{NEXT_STATE}\n"
               f"select SetRandSeed(555) from rdb$database;\n{NEXT_STATE}\n")
        try:
            out = run_rows(runner, sql)
        except fb.Failure as e:
            report.fail(name, str(e)[:300])
            continue
        a, b, state = section(out, "R"), section(out, "S"), " ".join(section(out, "T"))
        m = re.fullmatch(r"([0-9]+) 555 ([0-9]+)", state)
        if len(b) != rows or a != b:
            report.fail(f"{name}: {len(b)} rows", difference(a, b))
        elif not m or m.group(1) != m.group(2):
            report.fail(f"{name}: the shared state after the seeded rows, then after "
                        f"SetRandSeed(555) alone: {state}")
        else:
            report.ok(f"{seeded}({seed}, 0, {rows}, {range_}, {min_}, {max_}) gives the rows of "
                      f"SetRandSeed({seed}) then {random}({rows}, ...), byte for byte, and leaves "
                      "the shared state alone")
    return report.summary()


# seed, k, range, min, max, procedure, width. Short variable rows, rows of
# 10 to 19 bytes, long letter rows that need refills.
PARTITION_CASES = [
    (2026, 250, 0, 0, 40, "SeededRowsE", 255),
    (-5, 100, 1000, 10, 20, "SeededRows", 255),
    (31337, 4, 0, 1000, 3000, "SeededRowsELong", 32765),
]


def cmd_partitions(work):
    """Four calls from first_row 0, k, 2k and 3k, each in an attachment of
    its own, give the rows of one call of 4k rows."""
    report, runner = fb.Report(), rows_runner(work)
    for case in PARTITION_CASES:
        seed, k, range_, min_, max_, procedure, width = case
        cols = row_columns(range_, width)

        def call(first, rows):
            """The ROWS rows from FIRST, in an attachment of their own."""
            return run_rows(runner, f"select {cols} from {procedure}({seed}, {first}, {rows}, "
                                    f"{range_}, {min_}, {max_});\n")

        one = call(0, 4 * k)
        parts = [line for first in (0, k, 2 * k, 3 * k) for line in call(first, k)]
        if len(one) != 4 * k or one != parts:
            report.fail(f"{'|'.join(map(str, case))}: one call and four partitions differ",
                        difference(one, parts))
        else:
            report.ok(f"{procedure}({seed}, first_row, {k}, ...) from first_row 0, {k}, {2 * k} "
                      f"and {3 * k} in four attachments: the {4 * k} rows of one call")
    return report.summary()


def cmd_keyed(work):
    """Every line of tests/keyed_values.txt, in one engine process between
    SetRandSeed(0) and the first GetRandom(100), which must still be 0."""
    rows = []
    for line in (HERE.parent / "keyed_values.txt").read_text().splitlines():
        fields = [fb.words(f) for f in line.split("|")]
        name = fields[0]
        if name.startswith("#") or not name:
            continue
        name, seed, n, range_, value = fields
        label = f"{name}: GetRandomAt({seed}, {n}, {range_})"
        if value.endswith("/2^32"):
            rows.append((label, f"select cast(GetRandomAt({seed}, {n}, {range_}) * 4294967296 as "
                                "bigint) from rdb$database;", value[:-len("/2^32")]))
        else:
            rows.append((label, f"select cast(GetRandomAt({seed}, {n}, {range_}) as bigint) from "
                                "rdb$database;", value))
    return fb.run_untouched(rows_runner(work), "GetRandomAt", rows)


AT_LIMIT = """set term ^ ;
execute block returns (row_num bigint, len integer, ms integer) as
  declare t0 timestamp;
begin
  t0 = cast('NOW' as timestamp);
  select row_num, char_length(str) from {procedure}(1, {first}, 1, 0, {min}, {max}) into row_num, len;
  ms = datediff(millisecond from t0 to cast('NOW' as timestamp));
  suspend;
end^
set term ; ^
"""


def at_limit(report, runner, procedure, min_, max_, first):
    """One call at the skip limit of rows.h for its lengths (2147483648 /
    (64 + the longest string) rows): it returns its first row; the time it
    takes is printed, not checked."""
    done = runner(AT_LIMIT.format(procedure=procedure, first=first, min=min_, max=max_))
    out = " ".join(done.fields + done.errors)
    m = re.fullmatch(r"([0-9]+) ([0-9]+) ([0-9]+)", out)
    call = f"{procedure}(1, {first}, 1, 0, {min_}, {max_})"
    if m and int(m.group(1)) == first + 1 and min_ <= int(m.group(2)) < max_:
        return report.ok(f"{call}, at the skip limit, returns row {first + 1} "
                         f"({m.group(3)} ms: reported, not checked)")
    return report.fail(f"{call} at the skip limit: {out}")


def cmd_edges(work):
    """seeded-cases.txt; then calls at the skip limit return their first
    row."""
    report, runner = fb.Report(), rows_runner(work)
    fb.run_cases(runner, HERE / "seeded-cases.txt", report)
    at_limit(report, runner, "SeededRowsE", 5, 10, 29417584)
    at_limit(report, runner, "SeededRowsELong", 32764, 32765, 65416)
    return bool(report)


DISTURBER = """set heading off;
set term ^ ;
execute block returns (t0 bigint, t1 bigint, calls integer) as
  declare x double precision;
  declare s integer;
begin
  calls = 0;
  s = gen_id(quarvel_seeded_started, 1);
  t0 = {ms};
  while (gen_id(quarvel_seeded_stop, 0) = 0 and {ms} < t0 + 120000) do
  begin
    s = SetRandSeed(calls);
    x = GetRandom(100);
    calls = calls + 1;
  end
  t1 = {ms};
  suspend;
end^
set term ; ^
""".format(ms=ENGINE_MS)


def cmd_server(work, clients, rows):
    """While CLIENTS attachments reseed and draw from the server's shared
    generator in a loop, CLIENTS others run the same SeededRowsE call: each
    of them must print exactly the rows of a quiet run of that call, and
    every disturber must have been drawing from before the first of them
    started until after the last one ended (by the engine's clock)."""
    clients, rows, seed, first = int(clients), int(rows), 20261219, 1000000
    server = work.server()
    dsn = server_dsn(server)
    report = fb.Report()

    def attach(sql):
        """SQL in a new attachment of the server's copy of the UDR database."""
        return work.server_isql(sql, dsn, server=server)

    def values(sql):
        """The values SQL prints with headings off; Failure if isql fails."""
        done = attach("set heading off;\n" + sql)
        if not done.ok:
            raise fb.Failure(f"isql failed: {done.output.strip()[:2000]}")
        return done.values

    values("recreate sequence quarvel_seeded_started;\nrecreate sequence quarvel_seeded_stop;\n"
           "commit;\n")

    def seeded_client(i=0):
        """The seeded call's rows between two readings of the engine's clock."""
        return run_rows(attach, f"select {ENGINE_MS} from rdb$database;\n"
                                f"select {row_columns(0, 255)} from SeededRowsE({seed}, {first}, "
                                f"{rows}, 0, 5, 10);\nselect {ENGINE_MS} from rdb$database;\n")

    quiet = seeded_client()[1:-1]
    if not report.check(f"a quiet run of SeededRowsE({seed}, {first}, {rows}, 0, 5, 10) gives "
                        f"{rows} rows", rows, len(quiet)):
        return False

    # The disturbers stop when the sequence quarvel_seeded_stop leaves 0 (a
    # sequence is seen at once by every transaction), or after two minutes.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=clients)
    disturbers = [pool.submit(attach, DISTURBER) for _ in range(clients)]
    try:
        for _ in range(300):
            started = int(values("select gen_id(quarvel_seeded_started, 0) from rdb$database;\n")[0])
            if started >= clients:
                break
            time.sleep(0.1)
        if started < clients:
            raise fb.Failure(f"only {started} of {clients} disturbers started")
        try:
            seeded = fb.run_clients(clients, seeded_client)
        except fb.Failure as e:
            report.fail("a seeded client did not finish", str(e))
            return False
    finally:
        attach("set heading off;\nselect gen_id(quarvel_seeded_stop, 1) from rdb$database;\n")
        pool.shutdown(wait=True)

    calls, d0, d1 = 0, [], []
    for i, disturber in enumerate(disturbers):
        done = disturber.result()
        words = (fb.words(done.stdout).split() + ["0", "0", "0"])[:3]
        t0, t1, c = (int(w) if re.fullmatch(r"-?[0-9]+", w) else 0 for w in words)
        d0.append(t0)
        d1.append(t1)
        calls += c
        if c <= 0:
            report.fail(f"disturber {i} drew nothing: {done.output.strip()}")
    same = sum(1 for lines in seeded if lines[1:-1] == quiet)
    report.check(f"{clients} seeded clients, during {clients} disturbers' SetRandSeed and "
                 "GetRandom, each got the quiet run's rows", clients, same)
    # Every disturber drew from before the first seeded client's start to
    # after the last one's end.
    first_start = min(int(lines[0]) for lines in seeded)
    last_end = max(int(lines[-1]) for lines in seeded)
    if max(d0) <= first_start and min(d1) >= last_end:
        report.ok(f"all {clients} disturbers drew throughout the seeded clients' "
                  f"{last_end - first_start} ms ({calls} SetRandSeed and GetRandom pairs in all)")
    else:
        report.fail(f"the disturbers did not cover the seeded clients: disturbers from {max(d0)} "
                    f"to {min(d1)}, seeded clients from {first_start} to {last_end}")
    return bool(report)


if __name__ == "__main__":
    fb.main({"same": cmd_same, "partitions": cmd_partitions, "keyed": cmd_keyed,
             "edges": cmd_edges, "server": cmd_server})
