#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How often the engine calls a function in one statement: the cases of
evaluation-cases.txt through one interface, each draw placed in the
sequence from the seed 0 and each case's steps counted.

  evaluation.py cases WORK legacy|udr CHECK

WORK is the host's work folder (needs the firebird_root fixture); its
databases go to WORK/evaluation/. CHECK is the build's sequence_check,
which gives the reference states. Through UDR on a host that also runs the
legacy functions, GetRandomAt is also checked to be DETERMINISTIC once
sql/quarvel-convert.sql has declared it.
"""
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
CASES = HERE / "evaluation-cases.txt"
# How many states of the sequence a case's values may be placed among.
PLACED_STATES = 200
DRAW = "('s:' || cast(GetRandom(0) * 4294967296 as bigint))"
DRAW_DETERMINISTIC = "('s:' || cast(GetRandomDeterministic(0) * 4294967296 as bigint))"


def database_script(interface):
    """The SQL that fills a case's database: t with the rows 1 .. 10, an
    empty u, an empty w whose BEFORE INSERT trigger draws x where it is
    NULL, the view v, and through UDR the test's DETERMINISTIC declaration
    of GetRandom."""
    sql = ("create table t (id integer not null primary key, x varchar(24));\n"
           "create table u (id integer not null primary key, x varchar(24));\n"
           "create table w (id integer not null primary key, x varchar(24));\n"
           f"create view v as select id, {DRAW} as x from t;\ncommit;\n"
           "set term ^ ;\n"
           "execute block as declare i integer = 1; begin\n"
           "  while (i <= 10) do begin insert into t (id) values (:i); i = i + 1; end\nend^\n"
           "create trigger w_draw for w before insert as\n"
           f"begin\n  if (new.x is null) then new.x = {DRAW};\nend^\n")
    if interface == "udr":
        sql += ("create function GetRandomDeterministic(range integer) returns double precision\n"
                "  deterministic external name 'quarvel_udr!GetRandom' engine udr^\n")
    return sql + "set term ; ^\ncommit;\n"


def cases_here(text, series, interface):
    """The cases of TEXT for this host's SERIES and INTERFACE: a line
    "=>[WORDS] values" becomes "=> values" where WORDS name the series (if
    any series is named) and the interface (if any is named), and goes
    otherwise. Returns the table and the names of the cases left without
    an expected line."""
    out, left_out, name, expected = [], [], None, False
    for line in text.splitlines():
        if re.fullmatch(r"\[.*\]", line):
            if name is not None and not expected:
                left_out.append(name)
            name, expected = line, False
        elif line.startswith("=>["):
            named = line[3:line.index("]")].split()
            interfaces = [w for w in named if w in fb.INTERFACES]
            serieses = [w for w in named if w not in fb.INTERFACES]
            if (not serieses or series in serieses) and (not interfaces or interface in interfaces):
                line, expected = "=>" + line[line.index("]") + 1:], True
            else:
                continue
        elif line.startswith("=>"):
            expected = True
        out.append(line)
    if name is not None and not expected:
        left_out.append(name)
    return "\n".join(out) + "\n", left_out


def case_runner(work, database, place):
    """The runner for fb.run_cases: the case's SQL after SetRandSeed(0),
    with @draw@ and @draw_deterministic@ written out, then one more draw.
    Its values are the output's fields with each state s:S as #K, its place
    in the sequence (PLACE: state -> K), and the last draw as steps=N, the
    steps the case took; the seed's own 0 is left out."""
    def placed(prefix, state, less, field):
        return f"{prefix}{place[state] - less}" if state in place else field

    def run(sql, args=()):
        sql = sql.replace("@draw@", DRAW).replace("@draw_deterministic@", DRAW_DETERMINISTIC)
        done = work.isql("select 'seeded:' || SetRandSeed(0) from rdb$database;\n" + sql
                         + "select 'steps:' || cast(GetRandom(0) * 4294967296 as bigint) from rdb$database;\n",
                         database=database, args=args)
        shown = []
        for field in done.fields:
            if field == "seeded:0":
                continue
            if field.startswith("s:"):
                field = placed("#", field[2:], 0, field)
            elif field.startswith("steps:"):
                field = placed("steps=", field[6:], 1, field)
            shown.append(field)
        return fb.Result(done.returncode, "".join(f + "\n" for f in shown), done.stderr)
    return run


def cmd_cases(work, interface, check):
    """The table of evaluations through INTERFACE on this host."""
    if not work.host.has(interface):
        raise fb.Failure(f"{work.host.name} does not run the {interface} functions")
    folder = work.path / "evaluation"
    folder.mkdir(parents=True, exist_ok=True)
    states = subprocess.run([check, "states", str(PLACED_STATES)], stdout=subprocess.PIPE, text=True,
                            check=True).stdout.split()
    place = {state: k for k, state in enumerate(states, 1)}
    database = folder / f"{interface}.fdb"
    work.new_database(database, interface)
    work.isql(database_script(interface), database=database).must(f"cannot fill {database}")
    table, left_out = cases_here(CASES.read_text(), work.host.series, interface)
    for name in left_out:
        print(f"not here: {name}", file=sys.stderr)
    here = folder / f"{interface}-cases.txt"
    here.write_text(table)
    print(f"-- {interface} functions on {work.host.name} (Firebird {work.host.series})")
    report = fb.Report()
    ok = fb.run_cases(case_runner(work, database, place), here, report)
    # sql/quarvel-convert.sql declares GetRandomAt as sql/quarvel-udr.sql does.
    if interface == "udr" and work.host.has("legacy"):
        converted = folder / "converted.fdb"
        work.new_database(converted, "legacy")
        work.isql("", database=converted, args=["-i", fb.SOURCE / "sql" / "quarvel-convert.sql"]).must(
            f"sql/quarvel-convert.sql failed on {converted}")
        done = work.isql("set heading off;\nselect rdb$deterministic_flag from rdb$functions "
                         "where rdb$function_name = 'GETRANDOMAT';\n", database=converted)
        report.check("sql/quarvel-convert.sql declares GetRandomAt DETERMINISTIC", ["1"],
                     done.values + done.errors)
    return ok and bool(report)


if __name__ == "__main__":
    fb.main({"cases": cmd_cases})
