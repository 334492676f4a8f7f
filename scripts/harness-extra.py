#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the scripts users run need of the Firebird layer beyond the command
line of tools/firebird/harness.py, which does all the work here.

The demo keeps its engine root, modules and database in the folder the
user names, and the Debian package check runs the system's own engine on
the folders the package installed into: both need an embedded engine on a
root of their own choosing, where the harness's commands use the one that
fb.embedded_setup made in a work folder. The package check also makes a
Debian root with a package list of its own, and the installation test runs
a table of cases through an isql of an installed layout.

  harness-extra.py [--host HOST] [--rootfs DIR] COMMAND FOLDER ...

FOLDER holds the engine: its root FOLDER/root, lock folder FOLDER/root/lock.
HOST is a host of tools/firebird/hosts.conf (default fb3, the system's
Firebird); a chroot host's programs run in the Debian root DIR ("/" for
the system the script runs on, whatever hosts.conf makes for that host).

  root FOLDER LEGACY_DIR UDR_DIR [KEY=VALUE...]
                                 make FOLDER/root, legacy modules from
                                 LEGACY_DIR, UDR modules from UDR_DIR
  create-database FOLDER DATABASE
  declare FOLDER DATABASE SCRIPT prints the script's output; fails unless
                                 its quick check draws
  isql FOLDER DATABASE [ISQL_ARG...]
                                 SQL on standard input; isql's output and
                                 exit status
  shell FOLDER DATABASE          an interactive isql, no time limit
  cases FOLDER DATABASE FILE     a table of cases on DATABASE

  command-cases FILE COMMAND [ARG...]
                                 a table of cases, each case's SQL on the
                                 standard input of COMMAND
  debian-root ROOTFS RELEASE PACKAGE[,PACKAGE...]
                                 the Debian root ROOTFS of RELEASE with
                                 those packages, made once by mmdebstrap
  check NAME EXPECTED ACTUAL     prints "ok   NAME" or the difference;
                                 exit status 1 on a difference
  archive HOST                   the absolute path of a tree host's .tar.xz
  lifetime                       the longest life of a private server (s)
"""

import argparse
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools" / "firebird"))
import harness as fb  # noqa: E402


class Engine:
    """The engine root and lock folder that an OwnRoot work folder reports as
    its embedded engine."""

    def __init__(self, root):
        self.root = root
        self.lock = root / "lock"
        self.database = None


class OwnRoot(fb.Work):
    """A harness work folder FOLDER whose embedded engine is FOLDER/root, on
    the host HOST, a chroot host's Debian root being ROOTFS. The caller
    makes the root first (the command root) and names every database."""

    def __init__(self, folder, host, rootfs=""):
        super().__init__(folder)
        self.host = fb.describe(host)
        if rootfs:
            self.rootfs = rootfs

    @property
    def embedded(self):
        """FOLDER/root, in place of the engine fb.embedded_setup makes."""
        return Engine(self.path / "root")


def run_isql(work, database, args):
    """isql on DATABASE with ARGS, SQL from this program's standard input,
    its output passed on; returns isql's exit status."""
    done = work.isql(sys.stdin.read(), database=database, args=args)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    return done.returncode


def shell(work, database):
    """Replaces this program with an interactive isql on DATABASE, as
    SYSDBA, connection character set UTF8, with no time limit: the user
    ends the session."""
    login = ["-u", "SYSDBA"]
    if work.host.embedded_password:
        login += ["-p", work.host.embedded_password]
    command = work.command("isql") + ["-q"] + login + ["-ch", "UTF8", str(database)]
    os.execvpe(command[0], command, work.environment())


def command_runner(command):
    """A runner for fb.run_cases that gives each case's SQL to COMMAND on
    its standard input. COMMAND bounds its own time (timeout -s KILL)."""
    def runner(sql, args=()):
        done = subprocess.run(list(command) + list(args), input=sql.encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return fb.Result(done.returncode, done.stdout.decode("utf-8", "replace"),
                         done.stderr.decode("utf-8", "replace"))
    return runner


def parse(argv):
    """The command line, as argparse reads it."""
    parser = argparse.ArgumentParser(prog="harness-extra.py", description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=fb.SYSTEM_HOST)
    parser.add_argument("--rootfs", default="")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("root")
    p.add_argument("folder"), p.add_argument("legacy_dir"), p.add_argument("udr_dir")
    p.add_argument("settings", nargs="*")
    p = sub.add_parser("create-database")
    p.add_argument("folder"), p.add_argument("database")
    p = sub.add_parser("declare")
    p.add_argument("folder"), p.add_argument("database"), p.add_argument("script")
    p = sub.add_parser("isql")
    p.add_argument("folder"), p.add_argument("database"), p.add_argument("args", nargs=argparse.REMAINDER)
    p = sub.add_parser("shell")
    p.add_argument("folder"), p.add_argument("database")
    p = sub.add_parser("cases")
    p.add_argument("folder"), p.add_argument("database"), p.add_argument("file")
    p = sub.add_parser("command-cases")
    p.add_argument("file"), p.add_argument("run", nargs=argparse.REMAINDER)
    p = sub.add_parser("debian-root")
    p.add_argument("rootfs"), p.add_argument("release"), p.add_argument("packages")
    p = sub.add_parser("check")
    p.add_argument("name"), p.add_argument("expected"), p.add_argument("actual")
    p = sub.add_parser("archive")
    p.add_argument("host_name")
    sub.add_parser("lifetime")
    return parser.parse_args(argv)


def main(argv):
    """Runs one command; returns the exit status."""
    o = parse(argv)
    if o.command == "check":
        return 0 if fb.Report().check(o.name, o.expected, o.actual) else 1
    if o.command == "archive":
        print(pathlib.Path(fb.describe(o.host_name).archive()).resolve())
        return 0
    if o.command == "lifetime":
        print(fb.SERVER_LIFETIME)
        return 0
    if o.command == "debian-root":
        fb.make_rootfs(fb.Host(o.release, {"release": o.release, "packages": o.packages}), o.rootfs)
        return 0
    if o.command == "command-cases":
        run = o.run[1:] if o.run[:1] == ["--"] else o.run
        if not run:
            raise fb.Failure("command-cases: no command")
        return 0 if fb.run_cases(command_runner(run), o.file) else 1
    work = OwnRoot(o.folder, o.host, o.rootfs)
    if o.command == "root":
        fb.make_engine_root(work, work.embedded.root, o.settings, o.legacy_dir, o.udr_dir)
    elif o.command == "create-database":
        work.create_database(o.database)
    elif o.command == "declare":
        print(work.declare(o.database, o.script).rstrip("\n"))
    elif o.command == "isql":
        return run_isql(work, o.database, o.args[1:] if o.args[:1] == ["--"] else o.args)
    elif o.command == "shell":
        shell(work, o.database)
    elif o.command == "cases":
        return 0 if fb.run_cases(work.runner(database=o.database), o.file) else 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except fb.Failure as error:
        print(f"firebird: {error}", file=sys.stderr)
        sys.exit(1)
