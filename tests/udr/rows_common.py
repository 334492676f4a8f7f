# SPDX-License-Identifier: MIT
"""What rows.py and seeded.py share: the harness, their databases and how a
rows procedure's rows are printed so that two runs compare value for
value.

The rows are printed with headings off, one line a row, and compared as
their blank-separated words: every column is a number or the hex digits of
a string's bytes, none holds a blank, and the same rows from differently
declared columns (an INTEGER and a BIGINT ROW_NUM) are padded differently.
"""

import difflib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools" / "firebird"))
import harness as fb  # noqa: E402

# The shared generator's state, exactly: the next fraction's 32 bits.
NEXT_STATE = "select cast(GetRandom(0) * 4294967296 as bigint) from rdb$database;"


def rows_database(work):
    """The rows procedures' database of WORK: WORK/udr/rows.fdb (rows.py
    database makes it)."""
    return work.path / "udr" / "rows.fdb"


def server_dsn(server):
    """The DSN of WORK/udr/server.fdb (udr.py database makes it) on SERVER,
    the private server of WORK that opens it."""
    return server.dsn_of(server.work.path / "udr" / "server.fdb")


def rows_runner(work):
    """A runner of SQL in the embedded engine on the rows database."""
    return work.runner(database=rows_database(work))


def exact_number(column, range_):
    """An SQL expression that gives the number COLUMN exactly as a BIGINT:
    for range 0 the drawn fraction times 2^32, else the integer it is."""
    if int(range_) == 0:
        return f"cast({column} * 4294967296 as bigint)"
    return f"cast({column} as bigint)"


def octets(column, width):
    """A string COLUMN as its bytes (isql prints OCTETS in hex); the length
    column next to it tells an empty string from a missing one."""
    return f"cast({column} as varchar({int(width)}) character set octets)"


def row_columns(range_, width):
    """The columns a rows procedure's row is compared by, for RANGE and a STR
    of VARCHAR(WIDTH): its number, NUM exactly, the string's length and
    bytes."""
    return f"row_num, {exact_number('num', range_)}, octet_length(str), {octets('str', width)}"


def row_lines(text):
    """isql output printed with headings off, one row a line, each line's
    words joined by single blanks, empty lines dropped."""
    return [" ".join(line.split()) for line in fb.values(text)]


def run_rows(runner, sql):
    """Runs SQL (headings off) through RUNNER and returns its row_lines;
    Failure, with what isql said, when isql fails or writes an error."""
    done = runner("set heading off;\n" + sql)
    if not done.ok or done.stderr.strip():
        raise fb.Failure(f"isql failed ({done.returncode}): {done.output.strip()[:2000]}")
    return row_lines(done.stdout)


def difference(a, b, lines=20):
    """The first LINES lines of a diff of the line lists A and B, each cut to
    300 characters, for a failure's message."""
    diff = difflib.unified_diff(a, b, "a", "b", lineterm="", n=1)
    return "\n".join(line[:300] for line in list(diff)[:lines])
