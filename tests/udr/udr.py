#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The UDR module's tests inside a real Firebird engine. Uses the fixtures
of the Firebird layer (their engines, module folders and legacy databases)
and keeps its own databases in WORK/udr/:

    udr.py database WORK   embedded.fdb and server.fdb with the UDR
                           functions (and the narrow declarations)
    udr.py cases WORK      known answers (WORK/generated) through both
                           interfaces (UDR alone on a host without legacy
                           functions), NULLs and result sizes through UDR
    udr.py same WORK       a long mixed run gives the same output through
                           both interfaces
    udr.py errors WORK     every refused call: its error, no step
    udr.py charsets WORK   VARCHAR(10) in every character set
    udr.py switch WORK     sql/quarvel-udr.sql refuses a database with the
                           legacy declarations, changing nothing;
                           sql/quarvel-convert.sql converts them in place,
                           and sql/quarvel-udr.sql runs after it

WORK is the host's work folder (the CMake build tree for the system's
Firebird 3.0; tools/firebird/README.md). The server tests run
tests/firebird/server.py on WORK/udr/server.fdb.
"""

import difflib
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools" / "firebird"))
import harness as fb  # noqa: E402

# The SQL names of the functions both modules have.
# [routines: legacy-names-python]
LEGACY_NAMES = ("GETRANDOM", "SETRANDSEED", "INITRANDOM", "RANDOMSTR", "RANDOMSTRE")
# [end routines]


def udr_database(work):
    """WORK's UDR database for the embedded engine."""
    return work.path / "udr" / "embedded.fdb"


def isql_ok(work, sql, database, what, args=()):
    """Runs SQL on DATABASE in the embedded engine; Failure naming WHAT if
    isql fails. Returns the Result."""
    return work.isql(sql, database=database, args=args).must(f"{what} failed")


def cmd_database(work):
    """embedded.fdb and server.fdb with the UDR functions (and the narrow
    declarations)."""
    folder = work.path / "udr"
    folder.mkdir(parents=True, exist_ok=True)
    work.new_database(udr_database(work), "udr")
    isql_ok(work, "", udr_database(work), "narrow.sql", ["-i", HERE / "narrow.sql"])
    # The server's copy: made by the embedded engine now, opened by the
    # server only later, so the two engines never share the file.
    work.new_database(folder / "server.fdb", "udr")
    print(f"UDR databases ready in {folder}")


def cmd_cases(work):
    """The known answers (WORK/generated, from tests/known_answers.txt and
    tests/interface_cases.txt) through both interfaces, then the UDR-only
    cases."""
    report = fb.Report()
    udr = work.runner(database=udr_database(work))
    if work.host.has("legacy"):
        print("-- known answers, legacy functions")
        fb.run_cases(work.runner(), work.generated / "known-answers-udr.cases", report)
    else:
        print(f"-- (no legacy functions on {work.host.name})")
    print("-- known answers, UDR functions")
    fb.run_cases(udr, work.generated / "known-answers-udr.cases", report)
    print("-- UDR only")
    fb.run_cases(udr, work.generated / "udr-only.cases", report)
    return bool(report)


def cmd_same(work):
    """A long mixed run of calls gives the same output through both
    interfaces."""
    sql = (HERE / "mixed-sequence.sql").read_text()
    legacy = isql_ok(work, sql, work.embedded.database, "the legacy run").values
    udr = isql_ok(work, sql, udr_database(work), "the UDR run").values
    # 400 rounds of three calls, five seeds, and the first seed.
    if len(udr) != 1206:
        raise fb.Failure(f"the mixed run gave {len(udr)} lines, not 1206")
    if legacy != udr:
        print("\n".join(list(difflib.unified_diff(legacy, udr, "legacy", "udr", lineterm=""))[:20]))
        raise fb.Failure("the two interfaces gave different output")
    return fb.Report().ok("1206 values and strings, the same through both interfaces")


def cmd_errors(work):
    """Every refused call of bad-arguments.txt: its error, no step."""
    return fb.run_refusals(work.runner(database=udr_database(work)), "select %s from rdb$database",
                           HERE / "bad-arguments.txt")


def cmd_switch(work):
    """sql/quarvel-udr.sql on a database with the legacy declarations and a
    view that uses them, then the conversion twice: every function becomes
    a UDR one in place, and the view now follows the UDR conventions (a
    NULL argument gives NULL)."""
    db = work.path / "udr" / "switch.fdb"
    report = fb.Report()
    work.new_database(db, "legacy")
    isql_ok(work, "create view draws as select GetRandom(null) as g, RandomStrE(null, 3) as e "
            "from rdb$database;\ncommit;\n", db, "creating the view")

    def catalogue():
        """The database's functions with their legacy flags, and the counts
        of its procedures and exceptions."""
        return " ".join(isql_ok(work, "select trim(rdb$function_name) || ':' || rdb$legacy_flag "
                                "from rdb$functions where rdb$system_flag = 0 order by 1;\n"
                                "select count(*) from rdb$procedures where rdb$system_flag = 0;\n"
                                "select count(*) from rdb$exceptions;\n", db, "the catalogue").fields)

    before = catalogue()
    done = work.isql("", database=db, args=["-i", fb.declarations("udr")])
    if done.ok:
        report.fail("sql/quarvel-udr.sql refuses legacy declarations",
                    f"  expected: a non-zero exit\n  actual:   exit 0: {done.output}")
    report.check("the refusal names the conversion script", "yes",
                 "yes" if "Convert them with sql/quarvel-convert.sql" in done.output
                 else f"no: {done.output}")
    report.check("the refused declaration changed nothing", before, catalogue())
    for run in (1, 2):
        isql_ok(work, "", db, f"sql/quarvel-convert.sql on run {run}",
                ["-i", fb.SOURCE / "sql" / "quarvel-convert.sql"])
    try:
        work.declare(db, fb.declarations("udr"))
    except fb.Failure as e:
        raise fb.Failure(f"sql/quarvel-udr.sql failed after the conversion: {e}") from None
    names = ", ".join(fb.sql_string(name) for name in LEGACY_NAMES)
    out = isql_ok(work, "select count(*) from rdb$functions where rdb$engine_name = 'UDR' "
                  f"and rdb$legacy_flag = 0 and rdb$system_flag = 0 and rdb$function_name in ({names});\n"
                  "select * from draws;\n", db, "the converted catalogue").fields
    report.check("the converted declarations are UDR ones, their view follows", "5 <null> <null>",
                 " ".join(out))
    return bool(report)


# One execute block per character set (a loop over EXECUTE STATEMENT leaves
# isql-fb unable to end its transaction): the set's id, then for RandomStrE
# (10, 11) and (11, 11) and for RandomStr (10, 11), the octet length or
# "refused" (our error).
CHARSET_BLOCK = """execute block returns (id integer, fits varchar(8), too_long varchar(8), high varchar(8)) as
  declare n integer;
begin
  id = {id};
  begin
    n = octet_length(RandomStrE_{id}(10, 11)); fits = n;
    when gdscode random do fits = 'refused';
  end
  begin
    n = octet_length(RandomStrE_{id}(11, 11)); too_long = n;
    when gdscode random do too_long = 'refused';
  end
  begin
    n = octet_length(RandomStr_{id}(10, 11)); high = n;
    when gdscode random do high = 'refused';
  end
  suspend;
end^
"""


def cmd_charsets(work):
    """Declares both string functions with a VARCHAR(10) result in each of
    the engine's character sets and checks, for each, that 10 characters
    fit, 11 are refused, and RandomStr is refused unless the set is
    single-byte and not ASCII: the module's table of character widths
    against the engine's."""
    db = work.path / "udr" / "charsets.fdb"
    work.create_database(db)
    listed = isql_ok(work, "select rdb$character_set_id, trim(rdb$character_set_name), "
                     "rdb$bytes_per_character from rdb$character_sets order by 1;\n", db,
                     "listing the character sets").fields
    sets = [tuple(listed[i:i + 3]) for i in range(0, len(listed), 3)]
    if len(sets) < 50:
        raise fb.Failure(f"too few character sets: {sets}")
    for id_, name, width in sets:
        if not (re.fullmatch(r"[0-9]+", id_) and re.fullmatch(r"[A-Z0-9_]+", name)
                and re.fullmatch(r"[0-9]+", width)):
            raise fb.Failure(f"unexpected character set: {id_} {name} {width}")
    declare = "".join(f"create function {kind}_{id_}(a integer, b integer) returns varchar(10) "
                      f"character set {name} external name 'quarvel_udr!{kind}' engine udr^\n"
                      for id_, name, _ in sets for kind in ("RandomStr", "RandomStrE"))
    isql_ok(work, f"set term ^ ;\n{declare}set term ; ^\ncommit;\n", db, "declaring the functions")
    blocks = "".join(CHARSET_BLOCK.format(id=id_) for id_, _, _ in sets)
    done = work.isql(f"set term ^ ;\n{blocks}set term ; ^\n", database=db)
    actual = " ".join(done.fields + done.errors)
    expected = " ".join(f"{id_} 10 refused {10 if width == '1' and name != 'ASCII' else 'refused'}"
                        for id_, name, width in sets)
    return fb.Report().check(f"VARCHAR(10) in each of {len(sets)} character sets", expected, actual)


if __name__ == "__main__":
    fb.main({"database": cmd_database, "cases": cmd_cases, "same": cmd_same,
             "errors": cmd_errors, "charsets": cmd_charsets, "switch": cmd_switch})
