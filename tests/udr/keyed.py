#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""PermuteAt, InSample and the normal and exponential functions inside a
real Firebird engine, on a database of their own, WORK/udr/keyed.fdb:

    keyed.py database WORK   keyed.fdb with the UDR declarations and the
                             table of rows that "samples" reads
    keyed.py known WORK      every line of tests/keyed_samples.txt through
                             SQL, the shared generator untouched
    keyed.py cases WORK      keyed-cases.txt: NULLs, the shared forms' steps
    keyed.py errors WORK     keyed-bad-arguments.txt: each refused with its
                             message and no step
    keyed.py samples WORK    InSample's members are the same under five
                             plans and orders, and after other attachments
                             insert rows and move every row; nested samples;
                             the sample's size within the binomial's band
    keyed.py unique WORK     four attachments at once insert one partition
                             each of PermuteAt keys numbered by SeededRowsE
                             into a primary key: all of 0 .. n - 1, once

WORK is the host's work folder.
"""

import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools" / "firebird"))
import harness as fb  # noqa: E402


def keyed_database(work):
    """WORK's database of the keyed routines' tests."""
    return work.path / "udr" / "keyed.fdb"


def keyed_isql(work, sql, what):
    """Runs SQL on keyed.fdb in the embedded engine; Failure naming WHAT if
    isql fails. Returns the Result."""
    return work.isql(sql, database=keyed_database(work)).must(f"{what} failed")


# The rows that "samples" reads: 20,000 keys spread over the BIGINT range,
# negative ones included, a group column with an index of its own, and a
# short pad that "samples" lengthens to move the rows.
SAMPLE_TABLES = """create table sample_rows (id bigint not null, grp integer, pad varchar(2000),
  constraint sample_rows_pk primary key (id));
create index sample_rows_grp on sample_rows (grp);
create table unique_keys (k bigint not null, row_num bigint,
  constraint unique_keys_pk primary key (k));
commit;
set term ^ ;
execute block as
  declare i integer = 0;
begin
  while (i < 20000) do begin
    insert into sample_rows values ((:i - 10000) * 922337203685477, mod(:i, 10), 'x');
    i = i + 1;
  end
end^
set term ; ^
commit;
"""


def cmd_database(work):
    """keyed.fdb with the UDR declarations and the tables of "samples" and
    "unique"."""
    database = keyed_database(work)
    database.parent.mkdir(parents=True, exist_ok=True)
    work.new_database(database, "udr")
    keyed_isql(work, SAMPLE_TABLES, "the sample table")
    print(f"keyed database ready: {database}")


def sql_arguments(text):
    """A call of the table as SQL: each M/2^E becomes the double M * 2^-E."""
    return re.sub(r"(-?[0-9]+)/2\^([0-9]+)",
                  lambda m: f"(cast({m.group(1)} as double precision) / {1 << int(m.group(2))})",
                  text)


def known_query(name, call, value):
    """The query that prints the table line's VALUE exactly, and that value.
    A result of the form M/2^E is compared as the integer result * 2^E, in
    two parts below 2^27: the engine's CAST of a double of 2^52 or more to
    BIGINT can come out one too far (Firebird 3.0 gives 2^52 + 1 for 2^52)."""
    expr = sql_arguments(call)
    m = re.fullmatch(r"(-?[0-9]+)/2\^([0-9]+)", value)
    if m:
        exponent = int(m.group(2))
        if exponent < 26:
            raise fb.Failure(f"{name}: a value of M/2^E with E below 26")
        # x * 2^E as floor(x * 2^(E - 26)) * 2^26 plus the rest, each part
        # below 2^27 cast alone, added as BIGINTs.
        high = f"floor(x * {1 << (exponent - 26)})"
        whole = f"x * {1 << exponent}"
        return (f"select cast({high} as bigint) * 67108864 + cast({whole} - {high} * 67108864 as "
                f"bigint) from (select {expr} as x from rdb$database);", m.group(1))
    if value in ("true", "false"):
        return f"select iif({expr}, 'true', 'false') from rdb$database;", value
    return f"select cast({expr} as bigint) from rdb$database;", value


def cmd_known(work):
    """Every line of tests/keyed_samples.txt, in one engine process between
    SetRandSeed(0) and the first GetRandom(100), which must still be 0."""
    rows = []
    for line in (HERE.parent / "keyed_samples.txt").read_text().splitlines():
        fields = [fb.words(f) for f in line.split("|")]
        if fields[0].startswith("#") or not fields[0]:
            continue
        name, call, value = fields
        query, expected = known_query(name, call, value)
        rows.append((f"{name}: {call}", query, expected))
    return fb.run_untouched(work.runner(database=keyed_database(work)), "the keyed routines", rows)


def cmd_cases(work):
    """keyed-cases.txt: NULLs and the shared forms' steps."""
    return fb.run_cases(work.runner(database=keyed_database(work)), HERE / "keyed-cases.txt")


def cmd_errors(work):
    """keyed-bad-arguments.txt: each refused with its message, no step."""
    return fb.run_refusals(work.runner(database=keyed_database(work)), "select %s from rdb$database",
                           HERE / "keyed-bad-arguments.txt")


def sample_ids(work, query):
    """The ids that QUERY (its WHERE or PLAN part after "from sample_rows")
    selects, sorted, in an attachment of its own."""
    done = keyed_isql(work, f"set heading off;\nselect id from sample_rows {query};\n", "a sample")
    return sorted(int(v) for v in done.values)


NEW_IDS = """recreate table new_ids (id bigint not null primary key);
commit;
set term ^ ;
execute block as
  declare i integer = 0;
begin
  while (i < 2000) do begin
    insert into new_ids values ((:i * 10 - 10000) * 922337203685477 + 12345);
    i = i + 1;
  end
end^
set term ; ^
commit;
"""


def cmd_samples(work):
    """One 10% sample under five plans and orders, after other attachments
    insert and move rows, and a 5% sample nested in it."""
    report, n, sample = fb.Report(), 20000, "InSample(42, id, 0.1)"
    # The rows a run before this one inserted (group 99) go first.
    keyed_isql(work, "delete from sample_rows where grp = 99;\ncommit;\n", "removing the inserted rows")
    first = sample_ids(work, f"where {sample}")
    count = len(first)
    # The binomial's band: 20,000 rows, p = 0.1: mean 2,000, 4 sigma 170.
    if 1830 < count < 2170:
        report.ok(f"the 10% sample of {n} rows has {count} (within 4 sigma of 2000)")
    else:
        report.fail(f"the 10% sample of {n} rows has {count} rows, outside 1830 .. 2170")
    for query in (f"where {sample} order by id desc",
                  f"where {sample} plan (sample_rows order sample_rows_pk) order by id",
                  f"where grp >= 0 and {sample} plan (sample_rows index (sample_rows_grp))",
                  f"where id in (select id from sample_rows where {sample}) "
                  "plan (sample_rows natural)"):
        if sample_ids(work, query) == first:
            report.ok(f"the same {count} members: select id from sample_rows {query}")
        else:
            report.fail(f"other members: select id from sample_rows {query}")
    # Other attachments insert 2,000 rows between the original ones' keys
    # and lengthen every row's pad, which moves the records to other pages;
    # the new rows' members are read first from a table of their own.
    keyed_isql(work, NEW_IDS, "the new rows")
    new_members = [int(v) for v in keyed_isql(
        work, f"set heading off;\nselect id from new_ids where {sample};\n", "the new members").values]
    keyed_isql(work, "insert into sample_rows select id, 99, 'y' from new_ids;\ncommit;\n", "the insert")
    keyed_isql(work, "update sample_rows set pad = lpad('', 1500, 'z');\ncommit;\n", "the update")
    if sample_ids(work, f"where {sample} plan (sample_rows natural)") == sorted(first + new_members):
        report.ok(f"after 2000 rows inserted and every row moved by other attachments: the {count} "
                  f"old members and the new rows' own {len(new_members)}")
    else:
        report.fail("after the inserts and the moves the members changed")
    nested = keyed_isql(work, "set heading off;\nselect count(*) from sample_rows where "
                        f"InSample(42, id, 0.05) and not {sample};\n"
                        "select count(*) from sample_rows where InSample(42, id, 0.05);\n",
                        "the nested samples").values
    if len(nested) == 2 and nested[0] == "0" and 0 < int(nested[1]) < count:
        report.ok(f"nested: every one of the {nested[1]} rows of the 5% sample is in the 10% one")
    else:
        report.fail(f"nested samples: 5% rows outside the 10% sample, 5% rows: {' '.join(nested)}")
    return bool(report)


def cmd_unique(work):
    """Four attachments at once, each numbering its quarter of n rows by
    SeededRowsE (row_num from first_row + 1) and inserting PermuteAt of the
    row number into the primary key: every key of 0 .. n - 1 once."""
    n, part = 20000, 5000
    keyed_isql(work, "delete from unique_keys;\ncommit;\n", "emptying unique_keys")
    inserts = fb.run_clients(4, lambda j: work.isql(
        f"insert into unique_keys select PermuteAt(77, row_num - 1, {n}), row_num "
        f"from SeededRowsE(77, {j * part}, {part}, 0, 0, 0);\ncommit;\n",
        database=keyed_database(work)))
    report = fb.Report()
    if not all(done.ok for done in inserts):
        report.fail("an attachment's insert failed",
                    "\n".join(done.output.strip() for done in inserts if not done.ok))
        return False
    out = keyed_isql(work, "select count(*), count(distinct k), min(k), max(k), min(row_num), "
                     "max(row_num) from unique_keys;\n", "counting the keys").fields
    return report.check(f"four attachments insert PermuteAt(77, row_num - 1, {n}) of their "
                        f"partitions: the keys 0 .. {n - 1}, each once",
                        f"{n} {n} 0 {n - 1} 1 {n}", " ".join(out))


if __name__ == "__main__":
    fb.main({"database": cmd_database, "known": cmd_known, "cases": cmd_cases,
             "errors": cmd_errors, "samples": cmd_samples, "unique": cmd_unique})
