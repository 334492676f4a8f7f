#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the demo (scripts/demo.sh) as a user would and checks what it
shows. WORK is the build tree (the system's host, fb3); the demo runs on
the modules CMake names, so it installs and builds nothing.

  demo.py folder WORK MODULE [UDR_MODULE]
      First into a folder of its own, where the known answers
      (WORK/generated/known_answers.json) must appear; then with --shell
      and no folder, SQL typed on standard input, after which the
      temporary folder must be gone.
  demo.py server WORK MODULE [UDR_MODULE]
      The demo's private server on the system's Firebird 3.0, its folder
      WORK/demo-server. The moment the demo prints its connection strings,
      node-firebird (WORK/client/node, tests/client) must attach as SYSDBA
      with them; then a client connects over TCP with what the demo printed
      and must see the known sequence from seed 0 in each database; SIGINT
      must then stop the server and end the demo with status 0, the
      databases kept.
"""
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

DEMO = fb.SOURCE / "scripts" / "demo.sh"
# How long the demo may run; how long the server demo may take to print
# its connection strings, and then to stop after SIGINT.
DEMO_SECONDS = 500
SERVER_START_SECONDS = 180
SERVER_STOP_SECONDS = 60
LEGACY_LABEL = "legacy functions (quarvel.so)"
UDR_LABEL = "UDR functions (libquarvel_udr.so)"


def results(answer):
    """The results of a known answer's calls as the demo shows them: the
    values, the letters, or the bytes of a RandomStr call (hex)."""
    return [str(c["value"]) if "value" in c else c.get("text", c["bytes"]) for c in answer["calls"]]


def modules(module, udr_module):
    """The demo's options that name this build's modules."""
    return ["--module", module] + (["--udr-module", udr_module] if udr_module else [])


def run_demo(args, stdin=""):
    """Runs the demo with ARGS and STDIN in a process group of its own,
    killed with its group after DEMO_SECONDS; returns its status and its
    output lines (standard error among them), each with its runs of
    blanks squeezed so that column widths do not matter."""
    demo = subprocess.Popen(["bash", str(DEMO)] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = demo.communicate(stdin.encode(), timeout=DEMO_SECONDS)
    except subprocess.TimeoutExpired:
        fb.stop_group(demo, grace=0)
        out, _ = demo.communicate()
    lines = [fb.words(line) for line in out.decode("utf-8", "replace").splitlines()]
    return demo.returncode, lines


def section(lines, heading):
    """The lines from the heading line HEADING to the next "== " line,
    both included."""
    start = lines.index(heading) if heading in lines else len(lines)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("== ")), len(lines) - 1)
    return lines[start:end + 1]


def expect_line(report, lines, line, count):
    """Checks that LINE occurs COUNT times in LINES."""
    report.check(f"'{line}' shown {count} times", count, lines.count(line))


def cmd_folder(work, module, udr_module=None):
    """The demo in a folder of its own, then its --shell."""
    answers = fb.known_answers(work)["answers"]
    report = fb.Report()
    with fb.work_folder("quarvel-demo-test") as folder:
        status, out = run_demo(modules(module, udr_module) + [str(folder / "demo")])
        if status != 0:
            print("\n".join(out))
            raise fb.Failure(f"the demo failed ({status})")
        # Only the legacy functions' part counts: the UDR part may show the same.
        legacy = section(out, "== the functions at work (scripts/demo/legacy.sql)")
        # The seeded sequence, shown twice; the fraction from seed -1; both
        # strings from seed 0; the clock seeding.
        for n, value in enumerate(results(answers["seed_zero_five_of_100"]), 1):
            expect_line(report, legacy, f"{n} {value}", 2)
        expect_line(report, legacy, f"GetRandom(0) {results(answers['seed_minus_one_fraction'])[0]}", 1)
        expect_line(report, legacy, f"RandomStrE(5, 10) {results(answers['fresh_letters_5_to_10'])[0]}", 1)
        # RandomStr's bytes, which the declaration calls WIN1251, shown in UTF-8.
        cyrillic = bytes.fromhex(results(answers["fresh_high_5_to_10"])[0]).decode("cp1251")
        expect_line(report, legacy, f"RandomStr(5, 10) {cyrillic}", 1)
        expect_line(report, legacy, "InitRandom() returns 0", 1)
        clock = next((i for i, line in enumerate(legacy) if "GetRandom(1000000)" in line), len(legacy))
        report.check("three draws below 1000000 after the clock seeding", 3,
                     sum(1 for line in legacy[clock:] if re.fullmatch(r"[123] [0-9]{1,6}", line)))
        copies = list((folder / "demo").rglob(f"quarvel.{work.host.module_suffix}"))
        report.check("the demo folder has its database and a copy of the module, no link", True,
                     (folder / "demo" / "quarvel.fdb").is_file() and bool(copies)
                     and not any(c.is_symlink() for c in copies))
        if not report:
            print("\n".join(out))

    status, out = run_demo(modules(module, udr_module) + ["--shell"],
                           "set heading off;\nselect SetRandSeed(12345) from rdb$database;\n"
                           "select RandomStrE(3, 3) from rdb$database;\n")
    if status != 0:
        print("\n".join(out))
        raise fb.Failure(f"the demo's shell failed ({status})")
    expect_line(report, out, results(answers["seed_12345_letters_3"])[0], 1)
    prefix = "== private Firebird root and database in "
    tmp = next((line[len(prefix):] for line in out if line.startswith(prefix)), "")
    report.check("the temporary folder is removed", "gone", "gone" if tmp and not os.path.exists(tmp) else tmp)
    if not report:
        print("\n".join(out))
    return report.summary()


def shown(out_file, label):
    """The value of the first line "LABEL: value" of the file OUT_FILE."""
    for line in out_file.read_text(errors="replace").splitlines():
        if line.startswith(label + ": "):
            return line[len(label) + 2:]
    return ""


def client(password_file, dsn, sql):
    """Runs the system's isql-fb as a user's client would: no private root,
    the password from PASSWORD_FILE, the database string DSN."""
    env = {k: v for k, v in os.environ.items() if k not in ("FIREBIRD", "FIREBIRD_LOCK")}
    done = subprocess.run(["timeout", "-s", "KILL", "60", "isql-fb", "-q", "-b", "-u", "SYSDBA",
                           "-f", password_file, dsn], input=sql, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=env)
    return fb.values(done.stdout)


def cmd_server(work, module, udr_module=None):
    """The demo's private server: clients attach, SIGINT stops it."""
    five = results(fb.known_answers(work)["answers"]["seed_zero_five_of_100"])
    folder = work.path / "demo-server"
    # A server left by an interrupted earlier run of this test is stopped.
    fb.server_stop(folder / "fb3")
    report = fb.Report()
    with tempfile.TemporaryDirectory() as tmp:
        out_file = pathlib.Path(tmp) / "server.out"
        with open(out_file, "w") as out:
            demo = subprocess.Popen(["bash", str(DEMO)] + modules(module, udr_module) + ["--server", str(folder)],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        ok = False
        try:
            ok = check_server(work, report, demo, out_file, five, udr_module)
        finally:
            # Whatever happens, no demo and no server outlive the test.
            if demo.poll() is None:
                fb.stop_group(demo, grace=5)
            spid = shown(out_file, "server pid")
            if spid.isdigit() and work.is_server_pid(spid, None, "super"):
                fb.stop_group(int(spid))
            fb.server_stop(folder / "fb3")
            if not ok or not report:
                print(out_file.read_text(errors="replace"))
    return ok and report.summary()


def check_server(work, report, demo, out_file, five, udr_module):
    """The checks of cmd_server on the running DEMO, whose output goes to
    OUT_FILE; False where the demo printed no connection strings."""
    deadline = time.monotonic() + SERVER_START_SECONDS
    while time.monotonic() < deadline and demo.poll() is None and not shown(out_file, "password file"):
        time.sleep(0.2)
    password_file, spid = shown(out_file, "password file"), shown(out_file, "server pid")
    if not password_file or not spid:
        report.fail("the server demo printed its connection strings")
        return False
    listening = shown(out_file, "listening on")
    # First, as a user who starts a client as soon as the demo says ready:
    # node-firebird refuses every login of a user whose SRP salt begins with
    # a 0 hex digit (fb.set_server_password).
    dsn = shown(out_file, LEGACY_LABEL)
    env = dict(os.environ, QUARVEL_CLIENT_DRIVER=str(work.path / "client" / "node" / "node_modules" / "node-firebird"),
               QUARVEL_CLIENT_PORT=re.sub(r"^[^:]*:([0-9]*).*", r"\1", listening),
               QUARVEL_CLIENT_USER="SYSDBA", QUARVEL_CLIENT_PASSWORD_FILE=password_file)
    node = subprocess.run(["timeout", "-s", "KILL", "30", "node", str(fb.SOURCE / "tests" / "client" / "node_firebird.js"),
                           re.sub(r"^inet://127\.0\.0\.1:[^/]*/", "", dsn)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    report.check("node-firebird attaches as SYSDBA the moment the strings are shown", '{"ready":true}',
                 node.stdout.strip())
    report.check("the password file is mode 600", "600", oct(os.stat(password_file).st_mode & 0o777)[2:])
    report.check("the server listens on loopback", "127.0.0.1", listening.split(":")[0])
    # Without a UDR module the demo has the legacy database only.
    for label in [LEGACY_LABEL] + ([UDR_LABEL] if udr_module else []):
        dsn = shown(out_file, label)
        report.check(f"{label}: a printed inet:// string", True, dsn.startswith("inet://127.0.0.1:"))
        report.check(f"{label}: first draw from seed 0 over TCP", ["0", five[0]],
                     client(password_file, dsn, "set heading off;\nselect SetRandSeed(0) from rdb$database;\n"
                            "select cast(GetRandom(100) as integer) from rdb$database;\n"))
    demo.send_signal(signal.SIGINT)
    try:
        status = demo.wait(SERVER_STOP_SECONDS)
    except subprocess.TimeoutExpired:
        status = "still running"
    report.check("the demo ends with status 0 after SIGINT", 0, status)
    report.check("the server process is gone", False, work.is_server_pid(spid, None, "super"))
    kept = ["quarvel.fdb"] + (["udr.fdb"] if udr_module else [])
    server_dir = work.path / "demo-server" / "fb3" / "firebird" / "server"
    report.check("the databases are kept", kept,
                 [name for name in kept if (server_dir / name).is_file() and (server_dir / name).stat().st_size])
    return True


if __name__ == "__main__":
    fb.main({"folder": cmd_folder, "server": cmd_server})
