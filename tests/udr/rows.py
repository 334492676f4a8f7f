#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rows procedures RandomRows and RandomRowsE inside a real Firebird
engine, against the scalar functions whose draws each row takes. Uses the
fixtures of the Firebird layer; keeps its database in WORK/udr/rows.fdb.

    rows.py database WORK   rows.fdb: sql/quarvel-udr.sql and
                            rows-declarations.sql
    rows.py same WORK       from one seed, the procedure's rows and the state
                            after them equal the scalar calls'
    rows.py edges WORK      NULLs and row counts <= 0: no rows, no step;
                            FIRST n and an early LEAVE draw n rows only
    rows.py errors WORK     every refused call: its error, no step
    rows.py server WORK CLIENTS ROWS
                            after one seed, CLIENTS attachments of the
                            private server's WORK/udr/server.fdb take ROWS
                            rows each at once: together exactly the rows and
                            the final state of one caller's scalar calls

WORK is the host's work folder. "server" reseeds the server's module: the
caller holds the server's resource lock.
"""

import collections

from rows_common import HERE, NEXT_STATE, difference, exact_number, fb, octets
from rows_common import row_columns, rows_database, rows_runner, run_rows, server_dsn


def scalar_rows(rows, range_, min_, max_, function, width):
    """An EXECUTE BLOCK that makes ROWS rows the way the procedure's rows are
    defined, GetRandom(RANGE) then FUNCTION(MIN, MAX), one statement each,
    and returns the columns that procedure_rows selects."""
    return f"""set term ^ ;
execute block returns (row_num integer, n bigint, len integer, s varchar({width}) character set octets) as
  declare num double precision;
  declare str varchar({width}) character set octets;
begin
  row_num = 0;
  while (row_num < {rows}) do
  begin
    row_num = row_num + 1;
    num = GetRandom({range_});
    str = {function}({min_}, {max_});
    n = {exact_number("num", range_)};
    len = octet_length(str);
    s = {octets("str", width)};
    suspend;
  end
end^
set term ; ^
"""


def procedure_rows(procedure, rows, range_, min_, max_, width):
    """The same columns from PROCEDURE(ROWS, RANGE, MIN, MAX)."""
    return (f"select {row_columns(range_, width)} from "
            f"{procedure}({rows}, {range_}, {min_}, {max_});\n")


def cmd_database(work):
    """rows.fdb with the UDR declarations and rows-declarations.sql."""
    database = rows_database(work)
    database.parent.mkdir(parents=True, exist_ok=True)
    work.new_database(database, "udr")
    work.isql((HERE / "rows-declarations.sql").read_text(), database=database).must(
        "rows-declarations.sql failed")
    print(f"rows database ready: {database}")


# seed, rows, range, min, max, procedure, string function, width. Lengths 0
# (alone and as a minimum), fixed, up to the declared maximum and 32,000 or
# more; ranges 0, 1, an ordinary one and negative ones; both alphabets;
# seeds at the edges of the integer range.
SAME_CASES = [
    (0, 50, 0, 0, 10, "RandomRowsE", "RandomStrE", 255),
    (12345, 30, 100, 0, 0, "RandomRowsE", "RandomStrE", 255),
    (-1, 20, 1, 5, 5, "RandomRowsE", "RandomStrE", 255),
    (2147483647, 20, -1, 0, 256, "RandomRowsE", "RandomStrE", 255),
    (-2147483648, 20, -100, 1, 2, "RandomRows", "RandomStr", 255),
    (7, 40, 1000, 0, 30, "RandomRows", "RandomStr", 255),
    (2026, 10, -2147483648, 255, 255, "RandomRows", "RandomStr", 255),
    (99, 3, 0, 32000, 32766, "RandomRowsELong", "RandomStrELong", 32765),
    (42, 3, -7, 32764, 32766, "RandomRowsLong", "RandomStrLong", 32765),
]


def cmd_same(work):
    """From one seed, the procedure's rows and the state after them are the
    scalar calls' rows and state."""
    report, runner = fb.Report(), rows_runner(work)
    for case in SAME_CASES:
        seed, rows, range_, min_, max_, procedure, function, width = case
        name = "|".join(map(str, case))
        # Both runs in one engine process, so both use the module's one
        # state: the procedure's rows and the state after them, then the
        # scalar calls'.
        sql = (f"select SetRandSeed({seed}) from rdb$database;\n"
               + procedure_rows(procedure, rows, range_, min_, max_, width)
               + f"{NEXT_STATE}\nselect '--' from rdb$database;\n"
               + f"select SetRandSeed({seed}) from rdb$database;\n"
               + scalar_rows(rows, range_, min_, max_, function, width)
               + NEXT_STATE + "\n")
        try:
            out = run_rows(runner, sql)
        except fb.Failure as e:
            report.fail(name, str(e)[:300])
            continue
        mark = out.index("--") if "--" in out else len(out)
        proc, scalar = out[:mark], out[mark + 1:]
        if len(proc) != rows + 2:
            report.fail(f"{name}: {len(proc)} lines, not {rows + 2}",
                        "\n".join(line[:300] for line in proc[:20]))
        elif proc != scalar:
            report.fail(name, difference(proc, scalar))
        else:
            report.ok(f"seed {seed}: {procedure}({rows}, {range_}, {min_}, {max_}) gives the rows "
                      f"and the state of GetRandom({range_}) then {function}({min_}, {max_}), "
                      "row by row")
    return report.summary()


def same_output(report, runner, name, a, b):
    """Runs the SQL texts A and B, each in a new engine process, and checks
    that they print the same values (errors included), which must include
    at least one value."""
    def printed(sql):
        """The values SQL prints, its errors after them."""
        done = runner("set heading off;\n" + sql)
        return " ".join(done.values + done.errors)
    return report.check(name, printed(b), printed(a) or "(nothing)")


EARLY_LEAVE = """set term ^ ;
execute block returns (n integer) as
  declare s varchar(255);
begin
  n = 0;
  for select str from RandomRowsE(1000000, 0, 0, 20) into :s do
  begin
    n = n + 1;
    if (n = 10) then leave;
  end
  suspend;
end^
set term ; ^
"""


def cmd_edges(work):
    """rows-cases.txt; then FIRST n, ROWS m TO n and an early LEAVE of a
    million rows draw the steps of the rows fetched only."""
    report, runner = fb.Report(), rows_runner(work)
    fb.run_cases(runner, HERE / "rows-cases.txt", report)
    # Streaming: a fetch takes its row when asked, so stopping after n rows
    # of a million leaves the state where n rows leave it.
    seed = "select SetRandSeed(77) from rdb$database;\n"
    ten = f"select count(*) from RandomRowsE(10, 0, 0, 20);\n{NEXT_STATE}\n"
    same_output(report, runner, "FIRST 10 of RandomRowsE(1000000, ...) draws the steps of 10 rows",
                seed + "select count(r) from (select first 10 str as r from "
                "RandomRowsE(1000000, 0, 0, 20));\n" + NEXT_STATE, seed + ten)
    same_output(report, runner, "ROWS 4 TO 6 of RandomRows(1000000, ...) draws the steps of 6 rows",
                seed + "select count(r) from (select str as r from RandomRows(1000000, 5, 1, 9) "
                "rows 4 to 6);\n" + NEXT_STATE,
                seed + f"select count(*) - 3 from RandomRows(6, 5, 1, 9);\n{NEXT_STATE}\n")
    same_output(report, runner,
                "a PSQL loop that leaves RandomRowsE(1000000, ...) after 10 rows draws 10 rows",
                seed + EARLY_LEAVE + NEXT_STATE, seed + ten)
    return bool(report)


def cmd_errors(work):
    """Each refused call of rows-bad-arguments.txt, right after
    SetRandSeed(0): its error, and the next GetRandom(100) still 0."""
    return fb.run_refusals(rows_runner(work), "select count(*) from %s",
                           HERE / "rows-bad-arguments.txt")


def cmd_server(work, clients, rows):
    """After SetRandSeed(SEED), CLIENTS attachments of the private server at
    once each take ROWS rows of RandomRowsE; then one attachment reads the
    state. From the same seed one attachment then makes CLIENTS * ROWS rows
    with the scalar calls. The clients' rows, sorted, must be those rows,
    sorted (so none lost, none repeated, each one unbroken run), and the
    two states after must agree."""
    clients, rows, seed = int(clients), int(rows), 20261218
    server = work.server()
    dsn = server_dsn(server)
    # Each client's rows take seconds on a busy machine, a minute or more on
    # the slower hosts; CTest's timeout still bounds the whole test.
    report = fb.Report()

    def runner(sql, args=()):
        """SQL on the server's copy of the UDR database."""
        return work.server_isql(sql, dsn, args=args, timeout=240, server=server)

    def without_number(lines):
        """LINES without their row numbers, which differ between callers."""
        return [line.split(" ", 1)[-1] for line in lines]

    run_rows(runner, f"select SetRandSeed({seed}) from rdb$database;\n")
    try:
        taken = fb.run_clients(clients, lambda i: run_rows(
            runner, procedure_rows("RandomRowsE", rows, 0, 0, 12, 255)))
    except fb.Failure as e:
        report.fail("a client did not finish", str(e))
        return False
    got_state = " ".join(run_rows(runner, NEXT_STATE))
    got = sorted(line for lines in taken for line in without_number(lines))
    run_rows(runner, f"select SetRandSeed({seed}) from rdb$database;\n")
    want = sorted(without_number(run_rows(runner, scalar_rows(clients * rows, 0, 0, 12,
                                                              "RandomStrE", 255))))
    want_state = " ".join(run_rows(runner, NEXT_STATE))
    if len(got) != clients * rows or got != want:
        stray = sum((collections.Counter(got) - collections.Counter(want)).values())
        report.fail(f"{clients} clients x {rows} rows: {len(got)} rows, {stray} of them not among "
                    f"the first {clients * rows} rows of the sequence")
    else:
        report.ok(f"{clients} clients x {rows} rows of RandomRowsE: exactly the first "
                  f"{len(got)} rows of the sequence")
    report.check("the state after the clients' rows is the state after those rows",
                 want_state, got_state)
    return bool(report)


if __name__ == "__main__":
    fb.main({"database": cmd_database, "same": cmd_same, "edges": cmd_edges,
             "errors": cmd_errors, "server": cmd_server})
