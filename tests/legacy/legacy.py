#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The legacy module in a host's embedded engine (WORK is the host's work
folder; every command needs the firebird_root fixture).

  legacy.py cases WORK
      Every line of tests/known_answers.txt, then the cases of the legacy
      interface alone (tests/interface_cases.txt), both generated into
      WORK/generated, each case in a fresh engine process (a fresh load).
  legacy.py declare-drop WORK
      sql/quarvel-udf.sql declares exactly the five functions under their
      C names, sql/quarvel-udf-drop.sql removes all of them, and the first
      runs again cleanly afterwards.
  legacy.py privileges WORK
      The declarations grant nothing: a user may call a function only once
      the owner grants EXECUTE on it, so the string functions, whose buffer
      rule a careless call breaks, can stay with trusted users while the
      number functions are opened to everyone. Where the host has no
      privileges on functions (Firebird 2.5: hosts.conf's function_grants),
      every user may call every function and GRANT EXECUTE ON FUNCTION is
      refused: the test shows that instead.
  legacy.py module-folder WORK
      The engine loads a legacy module only from the folder that UdfAccess
      allows: the module's bare name (the declarations' 'quarvel') and its
      full name in that folder both load it; the same file copied outside
      the folder (in a temporary folder, or beside the folder named through
      "..") and a name that is nowhere are refused with the engine's error,
      and the engine lives on.
"""
import pathlib
import shutil
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

SQL = fb.SOURCE / "sql"
FIVE = ("GetRandom", "SetRandSeed", "InitRandom", "RandomStr", "RandomStrE")


def output(done):
    """The values of an isql run, then its error lines: what a check
    compares, so that an error shows in the difference."""
    return done.values + done.errors


def run_script(work, database, script):
    """Runs the SQL file SCRIPT on DATABASE; Failure if isql fails."""
    work.isql("", database=database, args=["-i", script]).must(f"{script} failed on {database}")


def cmd_cases(work):
    """The known answers, then the legacy-only cases, from fresh loads."""
    runner = work.runner()
    report = fb.Report()
    known = fb.run_cases(runner, work.generated / "known-answers.cases", report)
    legacy_only = fb.run_cases(runner, work.generated / "legacy-only.cases", report)
    return known and legacy_only


def cmd_declare_drop(work):
    """Declare, drop, declare again: exactly the five functions each time."""
    def declared():
        # The declared external functions with their entry points and module
        # (not the engine's own, which 2.5 lists there too).
        return output(work.isql(
            "set heading off;\n"
            "select trim(rdb$function_name) || '=' || trim(rdb$entrypoint) || '@' || trim(rdb$module_name)\n"
            "  from rdb$functions where rdb$module_name is not null and coalesce(rdb$system_flag, 0) = 0\n"
            "  order by 1;\n", database=database))

    every = sorted(f"{name.upper()}={name}@quarvel" for name in FIVE)
    report = fb.Report()
    with fb.work_folder("quarvel-declare-drop") as folder:
        database = folder / "declare-drop.fdb"
        work.create_database(database)
        run_script(work, database, SQL / "quarvel-udf.sql")
        report.check("declared: the five functions", every, declared())
        run_script(work, database, SQL / "quarvel-udf-drop.sql")
        report.check("dropped: none left", [], declared())
        run_script(work, database, SQL / "quarvel-udf.sql")
        report.check("declared again after the drop", every, declared())
    return report.summary()


# A user of this test only, so that grants of other tests cannot interfere.
GUEST, GUEST_PASSWORD = "QUARVEL_GUEST_PRIVILEGES", "guest25x"
GUEST_CALLS = ("GetRandom(100)", "SetRandSeed(0)", "InitRandom()", "RandomStr(1, 2)", "RandomStrE(1, 2)")
DENIED = "no permission for EXECUTE access to FUNCTION"


def guest_calls(work):
    """Calls each function as the guest: for each "allowed", "denied" (the
    engine's missing-privilege error) or the output of any other failure."""
    answers = []
    for call in GUEST_CALLS:
        done = work.isql(f"select {call} from rdb$database;\n", user=GUEST, password=GUEST_PASSWORD)
        if done.ok:
            answers.append("allowed")
        elif DENIED in done.output:
            answers.append("denied")
        else:
            answers.append(done.output.strip())
    return answers


def cmd_privileges(work):
    """EXECUTE is the owner's to give, or (2.5) everyone may call."""
    work.embedded_user(GUEST, GUEST_PASSWORD)
    work.isql(f"revoke all on all from {GUEST};\ncommit;\n")
    grants = "".join(f"grant execute on function {name} to {GUEST};\n" for name in FIVE[:3])
    report = fb.Report()
    if not work.host.function_grants:
        report.check("no privileges on functions: every call allowed", ["allowed"] * 5, guest_calls(work))
        report.check("GRANT EXECUTE ON FUNCTION is refused", False, work.isql(grants.splitlines()[0] + "\n").ok)
        return report.summary()
    report.check("nothing granted: every call denied", ["denied"] * 5, guest_calls(work))
    work.isql(grants).must("the grants failed")
    report.check("the number functions granted, the string functions still denied",
                 ["allowed"] * 3 + ["denied"] * 2, guest_calls(work))
    return report.summary()


def probe(work, database, n, module):
    """Declares GetRandom as probeN through MODULE in DATABASE and calls it
    once, in one isql run that goes on after an error."""
    return work.isql(
        "set heading off;\nset bail off;\n"
        f"declare external function probe{n} integer returns double precision by value "
        f"entry_point 'GetRandom' module_name {fb.sql_string(module)};\ncommit;\n"
        f"select probe{n}(0) from rdb$database;\n", database=database)


def cmd_module_folder(work):
    """Modules load from the UdfAccess folder only."""
    engine = work.embedded
    module = f"quarvel.{work.host.module_suffix}"
    # What a first GetRandom(0) gives in a fresh engine, through the
    # fixture's declarations.
    first = output(work.isql("set heading off;\nselect GetRandom(0) from rdb$database;\n"))
    if len(first) != 1:
        raise fb.Failure(f"GetRandom(0) through the fixture's declarations gave {first}")
    denied = "is not allowed by server configuration"
    missing = "module name or entrypoint could not be found"
    beside = engine.legacy_dir.parent / "legacy-outside"
    beside.mkdir(exist_ok=True)
    shutil.copyfile(engine.legacy_dir / module, beside / module)
    report = fb.Report()
    with fb.work_folder("quarvel-module-folder") as folder:
        database = folder / "module-folder.fdb"
        work.create_database(database)
        (folder / "outside").mkdir()
        shutil.copyfile(engine.legacy_dir / module, folder / "outside" / module)
        # MODULE_NAME, then part of the engine's error for a module it must
        # refuse, without a value; None where it must load the module and
        # give the first fraction.
        cases = [("quarvel", None),
                 (engine.legacy_dir / module, None),
                 (folder / "outside" / module, denied),
                 (engine.legacy_dir / ".." / "legacy-outside" / module, denied),
                 ("quarvel_nowhere", missing)]
        for n, (name, error) in enumerate(cases, 1):
            done = probe(work, database, n, name)
            if error is None:
                report.check(f"{name}: loaded", first, output(done))
            elif not done.values and error in done.stderr:
                report.ok(f"{name}: {error}")
            else:
                report.fail(f"{name}: refused", f"  want: {error}, no value\n  got:  {output(done)}")
        # The engine that refused them still runs the module.
        report.check("the bare name works after the refusals", first,
                     output(work.isql("set heading off;\nselect probe1(0) from rdb$database;\n",
                                      database=database)))
    return report.summary()


if __name__ == "__main__":
    fb.main({"cases": cmd_cases, "declare-drop": cmd_declare_drop, "privileges": cmd_privileges,
             "module-folder": cmd_module_folder})
