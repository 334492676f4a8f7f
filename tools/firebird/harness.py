#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A private Firebird for quarvel's tests, benchmarks and demo.

One program does what every Firebird-level suite needs: it reads
hosts.conf (the only reader of that file; it also writes the CMake
include that registers each host's tests), makes engine roots and the
Debian roots some hosts run in, starts and stops private servers by
process group, runs isql, gbak and gfix on any host, and runs the tables
of cases the suites keep. Suites import it (``import harness as fb``);
the shell that users run calls its command line (``harness.py --help``).

Every engine program runs under ``timeout -s KILL`` FB_TIMEOUT seconds
(default 60). Each host's work folder keeps the settings of its host, its
embedded engine and its servers as JSON files below WORK/firebird; only
this program reads them. README.md in this folder describes the layout.
"""

import argparse
import concurrent.futures
import contextlib
import copy
import glob
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The project's source tree, whose sql/ scripts declare the functions.
SOURCE = HERE.parent.parent
HOSTS_FILE = HERE / "hosts.conf"
TIMEOUT = int(os.environ.get("FB_TIMEOUT", "60"))
# Longest life of a private server, the net under a cleanup that never ran.
SERVER_LIFETIME = int(os.environ.get("FB_SERVER_LIFETIME", "3600"))
# How long a starting server may take to accept a login.
START_SECONDS = int(os.environ.get("FB_START_SECONDS", "30"))
# The host of a work folder that describes none: the system's Firebird.
SYSTEM_HOST = "fb3"
INTERFACES = ("legacy", "udr")
MODES = ("super", "superclassic", "classic")


class Failure(Exception):
    """A check or a set-up step failed; the message says what and why."""


class Skip(Exception):
    """The test cannot run here (exit status 77 from main)."""


# --- hosts -------------------------------------------------------------------


class Host:
    """One section of hosts.conf: a Firebird the tests run on."""

    def __init__(self, name, settings):
        self.name = name
        self._settings = dict(settings)

    def get(self, key, default=""):
        """The raw value of KEY (as hosts.conf spells it), or DEFAULT."""
        return self._settings.get(key, default)

    def items(self):
        """Every KEY, VALUE pair of the section, in the file's order."""
        return list(self._settings.items())

    def words(self, key):
        """The value of KEY split into blank-separated words."""
        return self.get(key).split()

    @property
    def kind(self):
        return self.get("kind")

    @property
    def series(self):
        return self.get("series")

    @property
    def interfaces(self):
        return self.words("interfaces")

    @property
    def servers(self):
        return self.words("servers")

    @property
    def default_mode(self):
        """The host's first server mode, the tests' default; "" for none."""
        return self.servers[0] if self.servers else ""

    def has(self, what):
        """Does the host run the interface or offer the server mode WHAT
        ("server": any mode)?"""
        if what == "server":
            return bool(self.servers)
        return what in self.interfaces or what in self.servers

    @property
    def module_suffix(self):
        """The file name suffix of the host's modules."""
        return "dll" if self.kind == "wine" else "so"

    @property
    def password_length(self):
        return int(self.get("password_length", "24"))

    @property
    def embedded_password(self):
        return self.get("embedded_password")

    @property
    def security(self):
        return self.get("security")

    @property
    def function_grants(self):
        return self.get("function_grants", "yes") != "no"

    @property
    def linger(self):
        return self.get("linger", "yes") != "no"

    @property
    def null_parameters(self):
        return self.get("null_parameters", "cast")

    def archive(self):
        """The .tar.xz of a tree or wine host: the file its archive_env
        variable names, else its archive beside the source tree."""
        var = self.get("archive_env")
        if var and os.environ.get(var):
            return Path(os.environ[var])
        return SOURCE.parent / self.get("archive")


def parse_hosts(text, origin=str(HOSTS_FILE)):
    """Reads hosts.conf's TEXT into {name: Host}, in the file's order. A
    comment starts with # after any blanks; keys and values lose the blanks
    at both ends. Raises Failure with FILE:LINE on any other line."""
    hosts, current = {}, None
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        section = re.fullmatch(r"\[([a-z0-9-]+)\]", stripped)
        if section:
            current = section.group(1)
            if current in hosts:
                raise Failure(f"{origin}:{number}: host [{current}] described twice")
            hosts[current] = {}
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            hosts[current][key.strip()] = value.strip()
        else:
            raise Failure(f"{origin}:{number}: neither [host], KEY = VALUE nor a comment: {line!r}")
    return {name: Host(name, settings) for name, settings in hosts.items()}


_HOSTS = None


def hosts():
    """Every host of hosts.conf, {name: Host}, read once."""
    global _HOSTS
    if _HOSTS is None:
        _HOSTS = parse_hosts(HOSTS_FILE.read_text())
    return _HOSTS


def describe(name):
    """The host NAME; Failure if hosts.conf does not describe it."""
    try:
        return hosts()[name]
    except KeyError:
        raise Failure(f"no host '{name}' in {HOSTS_FILE}") from None


def cmake_include(text=None):
    """The CMake include of hosts.conf for firebird.cmake: the global
    property QUARVEL_FB_DESCRIBED (the hosts, in order) and
    QUARVEL_FB_<host>_<key> for every value."""
    described = parse_hosts(text) if text is not None else hosts()

    def quoted(value):
        return '"' + re.sub(r'([\\"$])', r"\\\1", value) + '"'

    lines = [f"# Written by tools/firebird/harness.py from {HOSTS_FILE.name}; not to be edited.",
             f"set_property(GLOBAL PROPERTY QUARVEL_FB_DESCRIBED {quoted(';'.join(described))})"]
    for host in described.values():
        for key, value in host.items():
            lines.append(f"set_property(GLOBAL PROPERTY QUARVEL_FB_{host.name}_{key} {quoted(value)})")
    return "\n".join(lines) + "\n"


# --- output and text -----------------------------------------------------------


def values(text):
    """isql output of queries run after "set heading off" reduced to its
    values: one per line, blanks at both ends removed, empty lines dropped.
    A test that must see an empty string selects it between marks."""
    return [line.strip() for line in text.splitlines() if line.strip()]


def _is_rule(line):
    return line.startswith("=") and set(line.rstrip()) <= {"=", " "}


def fields(text):
    """isql output with headings, cut into its column values exactly: each
    row is cut at the widths of the "=====" line under the heading and each
    value loses only its padding, so blanks inside a value stay. A line
    outside a headed block (as after "set heading off") is one value,
    stripped; empty lines are dropped."""
    lines = text.splitlines()
    out, i = [], 0
    while i < len(lines):
        if i + 1 < len(lines) and _is_rule(lines[i + 1]) and not _is_rule(lines[i]):
            spans = [m.span() for m in re.finditer(r"=+", lines[i + 1])]
            i += 2
            while i < len(lines) and lines[i] != "":
                row = lines[i]
                for n, (start, end) in enumerate(spans):
                    cell = row[start:] if n == len(spans) - 1 else row[start:end]
                    out.append(cell.strip())
                i += 1
            continue
        if lines[i].strip():
            out.append(lines[i].strip())
        i += 1
    return out


def words(text):
    """TEXT with every run of blanks and line ends squeezed into one blank,
    none at either end. For comparisons meant to ignore whitespace."""
    return " ".join(text.split())


def sql_string(text):
    """TEXT as an SQL string literal, every single quote doubled."""
    return "'" + str(text).replace("'", "''") + "'"


def dsn(port, database):
    """The DSN of DATABASE (a path) on a private server's loopback PORT."""
    return f"127.0.0.1/{port}:{database}"


def is_dsn(target):
    """Is TARGET a server's database (HOST/PORT:PATH or inet://...) rather
    than a path for the embedded engine?"""
    target = str(target)
    return target.startswith("inet://") or re.match(r"^[^/]+/[0-9]+:", target) is not None


def declarations(interface):
    """The declaration script of INTERFACE (legacy or udr)."""
    scripts = {"legacy": "quarvel-udf.sql", "udr": "quarvel-udr.sql"}
    if interface not in scripts:
        raise Failure(f"unknown interface {interface}")
    return SOURCE / "sql" / scripts[interface]


def state_draws(rows, function="GetRandom"):
    """An isql script that fetches ROWS draws of FUNCTION(0) as the states
    they came from (each fraction times 2^32), one per row."""
    return f"""set term ^ ;
execute block returns (v bigint) as
  declare i integer = 0;
begin
  while (i < {int(rows)}) do
  begin
    v = cast({function}(0) * 4294967296 as bigint);
    suspend;
    i = i + 1;
  end
end^
set term ; ^
"""


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on at this moment."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_clients(n, client):
    """Runs client(i) for i = 0 .. N-1 at once, each in a thread, and
    returns their results in order; re-raises a client's exception once
    all have ended."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=n) as pool:
        futures = [pool.submit(client, i) for i in range(n)]
        concurrent.futures.wait(futures)
    return [f.result() for f in futures]


@contextlib.contextmanager
def work_folder(prefix, given=None):
    """The folder a script works in: GIVEN (made if missing, absolute) when
    it is given and not empty, else a new folder PREFIX.XXXXXX below TMPDIR,
    removed on leaving the block."""
    if given:
        path = Path(given).resolve()
        path.mkdir(parents=True, exist_ok=True)
        yield path
        return
    path = Path(tempfile.mkdtemp(prefix=prefix + "."))
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def _write_json(path, data):
    """Writes DATA to PATH as JSON that only the owner can read."""
    path = Path(path)
    tmp = path.with_name(path.name + ".tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump({k: str(v) for k, v in data.items()}, f, indent=1)
    os.replace(tmp, path)


def _read_json(path):
    with open(path) as f:
        return json.load(f)


# --- results and checks ------------------------------------------------------------


class Result:
    """What a program printed and how it ended."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def ok(self):
        return self.returncode == 0

    @property
    def values(self):
        return values(self.stdout)

    @property
    def fields(self):
        return fields(self.stdout)

    @property
    def errors(self):
        """The lines of standard error, stripped, empty ones dropped: added
        to the values or fields, an error shows where the values are compared."""
        return values(self.stderr)

    @property
    def output(self):
        return self.stdout + self.stderr

    def must(self, what):
        """This Result when the program succeeded; else a Failure that says
        WHAT, then the program's output."""
        if not self.ok:
            raise Failure(f"{what}: {self.output.strip()}")
        return self

    @classmethod
    def of(cls, done):
        """The Result of a finished subprocess.run whose output was piped."""
        return cls(done.returncode, done.stdout.decode("utf-8", "replace"),
                   done.stderr.decode("utf-8", "replace"))

    def __repr__(self):
        return f"Result({self.returncode}, {self.stdout!r}, {self.stderr!r})"


class Report:
    """Prints one line per check ("ok   NAME" or "FAIL NAME" and the
    difference) and counts them."""

    def __init__(self, out=None):
        self.out = out or sys.stdout
        self.passed = 0
        self.failed = 0

    def ok(self, name):
        print(f"ok   {name}", file=self.out, flush=True)
        self.passed += 1
        return True

    def fail(self, name, detail=""):
        print(f"FAIL {name}" + (f"\n{detail}" if detail else ""), file=self.out, flush=True)
        self.failed += 1
        return False

    def check(self, name, expected, actual):
        """Compares ACTUAL with EXPECTED exactly; True when they are equal."""
        if expected == actual:
            return self.ok(name)
        return self.fail(name, f"  expected: {expected}\n  actual:   {actual}")

    def counts(self):
        """The (passed, failed) counts so far, for summary(start=...)."""
        return self.passed, self.failed

    def summary(self, start=(0, 0)):
        """Prints the totals since START (the counts() taken earlier); True
        when none of those checks failed and one passed."""
        passed, failed = self.passed - start[0], self.failed - start[1]
        print(f"{passed} passed, {failed} failed", file=self.out, flush=True)
        return failed == 0 and passed > 0

    def __bool__(self):
        return self.failed == 0


# --- running a host's programs -------------------------------------------------------

# Under chroot, in a mount namespace of its own: the root's configuration
# over the Debian root's /etc/firebird/SERIES, and the folders named after
# "--" bound at their own names, so that every path given to the engine
# means the same inside.
_CHROOT_SCRIPT = """set -e
rootfs=$1 conf=$2 series=$3
shift 3
mount --bind "$conf" "$rootfs/etc/firebird/$series"
while [ "$1" != -- ]; do
  mkdir -p "$rootfs$1"
  mount --bind "$1" "$rootfs$1"
  shift
done
shift
exec chroot "$rootfs" "$@\""""

# A Windows tree under Wine (cmake/scripts/wine-run.sh makes the build's
# prefix once and stops its wineserver after the last program). Absolute
# paths given to the engine are this machine's: drive Z: is its root, and a
# path starting with / is on the current drive. FIREBIRD and FIREBIRD_LOCK
# become Z:\\... names, because the engine compares the lock folder's name
# with the names of the files it maps there. Under Wine the Windows isql
# takes its input for a terminal: it prompts (SQL>, CON>) and names each
# database it attaches; both are taken out of its output, and the carriage
# returns out of its lines, which then read as the Linux isql's. $4 is the
# program, after "bash wine-run.sh PREFIX".
_WINE_SCRIPT = r"""
[ -z "${FIREBIRD:-}" ] || export FIREBIRD="Z:${FIREBIRD//\//\\}"
[ -z "${FIREBIRD_LOCK:-}" ] || export FIREBIRD_LOCK="Z:${FIREBIRD_LOCK//\//\\}"
case ${4##*/} in
  isql.exe)
    err=$(mktemp)
    "$@" 2> "$err" | sed -E "s/\r\$//; s/^((SQL|CON)> ?)+//; /^Database: .*, User: [^ ]+\$/d"
    status=${PIPESTATUS[0]}
    tr -d "\r" < "$err" >&2
    rm -f "$err"
    exit "$status" ;;
esac
exec "$@"
"""


class Engine:
    """The embedded engine of a work folder: its root, lock folder, module
    folders and database."""

    def __init__(self, settings):
        self.root = Path(settings["root"])
        self.lock = Path(settings["lock"])
        self.legacy_dir = Path(settings["legacy_dir"])
        self.udr_dir = Path(settings["udr_dir"])
        self.database = Path(settings["database"]) if settings["database"] else None


class Server:
    """A private server of a work folder, as fb.server_start left it."""

    def __init__(self, work, settings):
        self.work = work
        self.mode = settings["mode"]
        self.dir = Path(settings["dir"])
        self.root = Path(settings["root"])
        self.lock = Path(settings["lock"])
        self.port = int(settings["port"])
        self.database = Path(settings["database"])
        self.dsn = settings["dsn"]
        self.password_file = Path(settings["password_file"])
        self.pid = int(settings["pid"])
        self.log = Path(settings["log"])

    @property
    def password(self):
        return self.password_file.read_text()

    def dsn_of(self, database):
        """The DSN by which clients reach DATABASE (a path) on this server."""
        return dsn(self.port, database)

    def alive(self):
        """Is the server's PID still that server?"""
        return self.work.is_server_pid(self.pid, self.root, self.mode)


class Work:
    """A host's work folder: BUILD for the system's host, BUILD/hosts/HOST
    for the others. Its settings come from WORK/firebird/*.json, read anew
    on each use, since the fixtures write them as they go.

    HOST and ROOTFS name the host, and a chroot host's Debian root ("/" for
    the system this runs on), in place of what the folder says; on_root
    puts the embedded engine on another root."""

    def __init__(self, path, host=None, rootfs=None):
        self.path = Path(path).resolve()
        self.fb = self.path / "firebird"
        self.generated = self.path / "generated"
        settings = {"host": SYSTEM_HOST}
        if (self.fb / "host.json").exists():
            settings = _read_json(self.fb / "host.json")
        self.settings = settings
        self.host = describe(host or settings["host"])
        self.rootfs = rootfs or settings.get("rootfs", "")
        self.archive = settings.get("archive", "")
        self.wineprefix = settings.get("wineprefix", "")
        self.engine_root = self.engine_lock = None

    # Settings of the engines.

    @property
    def embedded(self):
        """The embedded engine: fb.embedded_setup's, or the root on_root gave."""
        if self.engine_root:
            root = self.engine_root
            return Engine({"root": root, "lock": self.engine_lock or root / "lock",
                           "legacy_dir": root / "udf", "udr_dir": root / "udr", "database": ""})
        file = self.fb / "embedded.json"
        if not file.exists():
            raise Failure(f"the embedded engine of {self.path} is not set up")
        return Engine(_read_json(file))

    def on_root(self, root, lock=None):
        """This work folder with its embedded engine on ROOT (and LOCK,
        default ROOT/lock): a server's root before the server starts, a
        copied root, an installed tree, or a root the caller made
        (make_engine_root) on module folders of its choosing, as the demo
        and the package check do. Every database is named then."""
        other = copy.copy(self)
        other.engine_root, other.engine_lock = Path(root), Path(lock) if lock else None
        return other

    def server_dir(self, mode=None):
        """The folder of the server of MODE (default: the host's first)."""
        mode = mode or self.host.default_mode
        if mode == self.host.default_mode:
            return self.fb / "server"
        return self.fb / f"server-{mode}"

    def server(self, mode=None):
        """The server of MODE (default: the host's first), once started."""
        file = self.server_dir(mode) / "server.json"
        if not file.exists():
            raise Failure(f"no {mode or self.host.default_mode} server of {self.path} was started")
        return Server(self, _read_json(file))

    def servers(self):
        """Every server of the work folder that has settings."""
        return [self.server(mode) for mode in self.host.servers
                if (self.server_dir(mode) / "server.json").exists()]

    # Commands.

    def _program(self, program, mode):
        if program == "server":
            mode = mode or self.host.default_mode
            words = self.host.words(f"server.{mode}")
            if not words:
                raise Failure(f"{self.host.name} has no {mode} server")
            return words
        if program not in ("isql", "gbak", "gfix"):
            raise Failure(f"unknown program {program}")
        return self.host.words(program)

    def wrap(self, root):
        """What runs a program of the host on the engine root ROOT: nothing,
        the namespace and chroot, the emulator, or Wine."""
        kind = self.host.kind
        if kind == "system":
            return []
        if kind == "tree":
            # The tree finds its own libraries; a caller's LD_LIBRARY_PATH
            # could put the system's Firebird client before them.
            return ["env", "-u", "LD_LIBRARY_PATH"]
        if kind == "chroot":
            binds = ["/tmp"]
            tmpdir = os.environ.get("TMPDIR")
            if tmpdir and tmpdir != "/tmp":
                binds.append(tmpdir)
            binds += [str(SOURCE), str(self.path), "--"]
            return ["unshare", "-m", "--", "sh", "-c", _CHROOT_SCRIPT, "chroot",
                    self.rootfs, str(root), self.host.series] + binds
        if kind == "qemu":
            # The emulator opens every path inside the Debian root first, so
            # the programs find their own loader and libraries there. Paths
            # given to the engine must lie outside the Debian root, named as
            # on this machine: qemu 7.2 does not redirect faccessat(), with
            # which aarch64's C library checks a legacy module.
            return ["env", "-u", "LD_LIBRARY_PATH", f"qemu-{self.host.get('cpu')}", "-L", self.rootfs]
        if kind == "wine":
            return ["env", "-u", "LD_LIBRARY_PATH", "bash", "-c", _WINE_SCRIPT, "wine-env",
                    "bash", str(SOURCE / "cmake" / "scripts" / "wine-run.sh"), self.wineprefix]
        raise Failure(f"unknown host kind {kind}")

    def bare_command(self, program, root=None, mode=None):
        """The host's PROGRAM (isql, gbak, gfix or "server" of MODE) on the
        engine root ROOT, without what wraps it."""
        words = list(self._program(program, mode))
        root = Path(root) if root else None
        if self.host.kind in ("tree", "wine"):
            words[0] = str((root or self.embedded.root) / words[0])
        elif self.host.kind == "qemu":
            words[0] = self.rootfs + words[0]
        return words

    def command(self, program, root=None, mode=None):
        """The whole command of the host's PROGRAM on the engine root ROOT
        (default: the embedded engine's)."""
        root = root or self.embedded.root
        return self.wrap(root) + self.bare_command(program, root, mode)

    def server_shown(self, root, mode):
        """How the server of MODE on ROOT shows in /proc/PID/cmdline."""
        shown = self.host.get(f"server_shown.{mode}")
        return shown or " ".join(self.bare_command("server", root, mode))

    def environment(self, root=None, lock=None, extra=None):
        """This process's environment with FIREBIRD and FIREBIRD_LOCK set
        for the engine root ROOT (default: the embedded engine's)."""
        env = dict(os.environ)
        if root is None:
            engine = self.embedded
            root, lock = engine.root, lock or engine.lock
        env["FIREBIRD"] = str(root)
        env["FIREBIRD_LOCK"] = str(lock or Path(root) / "lock")
        env.update(extra or {})
        return env

    def run(self, program, args=(), root=None, lock=None, input=None, timeout=None, env=None,
            mode=None):
        """Runs the host's PROGRAM with ARGS on ROOT and LOCK, INPUT on its
        standard input, killed after TIMEOUT seconds (default fb.TIMEOUT)."""
        command = ["timeout", "-s", "KILL", str(timeout or TIMEOUT)]
        command += self.command(program, root, mode) + [str(a) for a in args]
        return Result.of(subprocess.run(command, input=(input or "").encode(), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=self.environment(root, lock, env)))

    def popen(self, program, args=(), root=None, lock=None, env=None, mode=None, **kwargs):
        """Starts the host's PROGRAM with ARGS in a session of its own (its
        own process group) and no time limit: the caller stops it
        (fb.stop_group)."""
        command = self.command(program, root, mode) + [str(a) for a in args]
        return subprocess.Popen(command, env=self.environment(root, lock, env),
                                start_new_session=True, **kwargs)

    # isql.

    def isql(self, sql, database=None, user=None, password=None, args=(), timeout=None):
        """Runs isql in the embedded engine as USER (SYSDBA), connection
        character set UTF8, stopping at the first error; SQL on its standard
        input, ARGS before the database. DATABASE defaults to the embedded
        one (none on a root of the caller's: see on_root); "" starts isql
        unattached (for CREATE DATABASE). PASSWORD counts where the host's
        embedded engine checks logins."""
        engine = self.embedded
        if database is None:
            database = engine.database
        target = [str(database)] if database else []
        return self.run("isql", ["-q", "-b"] + self.login(user, password) + ["-ch", "UTF8"] + list(args)
                        + target, engine.root, engine.lock, sql, timeout)

    def login(self, user=None, password=None):
        """isql's options that log the embedded engine in as USER (SYSDBA),
        with PASSWORD (or the host's) where the engine checks logins."""
        login = ["-u", user or "SYSDBA"]
        if self.host.embedded_password:
            login += ["-p", password or self.host.embedded_password]
        return login

    def server_isql(self, sql, dsn=None, mode=None, args=(), timeout=None, server=None):
        """Runs isql as a client of the server of MODE over loopback, as
        SYSDBA with its password file, on DSN (default: the server's own
        database; "" unattached). The client's configuration is the
        server's root."""
        server = server or self.server(mode)
        target = [server.dsn if dsn is None else dsn] if dsn != "" else []
        return self.run("isql", ["-q", "-b", "-u", "SYSDBA", "-f", server.password_file, "-ch",
                                 "UTF8"] + list(args) + target, server.root, server.lock, sql, timeout)

    def server_of(self, dsn):
        """The server of this work folder that DSN names, by its port."""
        match = re.match(r"^(?:inet://)?[^/:]+[/:]([0-9]+)[:/]", str(dsn))
        for server in self.servers():
            if match and int(match.group(1)) == server.port:
                return server
        raise Failure(f"no server of {self.path} serves {dsn}")

    def sql(self, target, sql, args=(), timeout=None):
        """Runs SQL on TARGET: a DSN through its server, a path in the
        embedded engine."""
        if is_dsn(target):
            return self.server_isql(sql, str(target), args=args, timeout=timeout,
                                    server=self.server_of(target))
        return self.isql(sql, database=target, args=args, timeout=timeout)

    def runner(self, database=None, dsn=None, mode=None, user=None, password=None, server=False):
        """A runner for the case tables: runner(sql, args=()) -> Result, on
        DATABASE in the embedded engine, or with SERVER (or a DSN or MODE
        given) on DSN through the server of MODE (default: the host's first
        server and its own database)."""
        if server or dsn is not None or mode is not None:
            return lambda sql, args=(): self.server_isql(sql, dsn, mode, args)
        return lambda sql, args=(): self.isql(sql, database, user, password, args)

    # Databases.

    def create_database(self, target):
        """Creates the empty database TARGET (a path, or a DSN of a private
        server here), in place of any earlier file of that name."""
        target = str(target)
        path = target.split(":", 1)[1] if is_dsn(target) else target
        if path.startswith("//"):
            path = path[1:]
        with contextlib.suppress(FileNotFoundError):
            os.remove(path)
        folder = os.path.dirname(path)
        if self.host.kind == "wine" and os.path.isdir(folder):
            # A Windows engine gives the file its name in capitals.
            for name in os.listdir(folder):
                if name.lower() == os.path.basename(path).lower():
                    os.remove(os.path.join(folder, name))
        sql = f"create database {sql_string(path)};\n"
        if is_dsn(target):
            done = self.server_isql(sql, "", server=self.server_of(target))
        else:
            done = self.isql(sql, database="")
        done.must(f"cannot create {target}")

    def declare(self, target, script):
        """Runs the declaration SCRIPT on TARGET and checks its quick check,
        a GetRandom(100) at the end: 0 in the embedded engine (a fresh
        process), a draw below 100 on a server. Returns the output."""
        done = self.sql(target, "", ["-i", script])
        out = done.stdout + done.stderr
        if not done.ok:
            raise Failure(f"{script} failed on {target}: {out}")
        want = r"[0-9]{1,2}(\.0+)?" if is_dsn(target) else r"0(\.0+)?"
        draws = values(out)
        if not draws or not re.fullmatch(want, draws[-1]):
            raise Failure(f"{script} on {target}: the quick check gave no draw (want {want}): {out}")
        return out

    def new_database(self, target, *interfaces):
        """Creates TARGET anew and declares the functions of each INTERFACE
        (legacy, udr), checking each first draw."""
        self.create_database(target)
        for interface in interfaces:
            self.declare(target, declarations(interface))

    def engine_version(self, target):
        """The engine's version, as the engine on TARGET reports it."""
        done = self.sql(target, "set heading off;\n"
                        "select rdb$get_context('SYSTEM', 'ENGINE_VERSION') from rdb$database;\n")
        return " ".join(done.must(f"no engine version from {target}").values)

    def embedded_user(self, name, password):
        """Makes NAME a user of the embedded engine with PASSWORD where the
        host's embedded engine checks logins; elsewhere any name logs in."""
        if not self.host.embedded_password:
            return
        self.isql(f"drop user {name};\ncommit;\n")
        self.isql(f"create user {name} password {sql_string(password)};\ncommit;\n").must(
            f"cannot create the user {name}")

    # Servers.

    def is_server_pid(self, pid, root, mode):
        """Is PID a live private server of the host in MODE on ROOT? Guards
        against a reused PID."""
        try:
            shown = Path(f"/proc/{int(pid)}/cmdline").read_bytes().replace(b"\0", b" ").decode()
        except (OSError, ValueError):
            return False
        want = self.server_shown(root, mode)
        return shown[:len(want)] == want


def stop_group(process, grace=15, alive=None):
    """Ends PROCESS (a Popen or a PID) and its process group: SIGTERM, then
    SIGKILL after GRACE seconds unless it ended, or ALIVE() (when given)
    turned false. Never signals this program's own group. True when it
    took SIGKILL."""
    pid = process.pid if hasattr(process, "pid") else int(process)
    try:
        group = os.getpgid(pid)
    except ProcessLookupError:
        return False
    if group == os.getpgid(0):
        group = None

    def send(sig):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            if group:
                os.killpg(group, sig)
            else:
                os.kill(pid, sig)

    def ended():
        if alive is not None:
            return not alive()
        if hasattr(process, "poll"):
            return process.poll() is not None
        return not os.path.exists(f"/proc/{pid}") or _is_zombie(pid)

    send(signal.SIGTERM)
    deadline = time.monotonic() + grace
    killed = False
    while not ended():
        if time.monotonic() >= deadline:
            send(signal.SIGKILL)
            killed = True
            break
        time.sleep(0.1)
    if hasattr(process, "wait"):
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(5)
    return killed


def _is_zombie(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


# --- case tables ---------------------------------------------------------------------


def command_runner(command):
    """A runner that gives each case's SQL to COMMAND (an isql of one's own,
    say an installed layout's) on its standard input. COMMAND bounds its
    own time (timeout -s KILL)."""
    def runner(sql, args=()):
        return Result.of(subprocess.run(list(command) + list(args), input=sql.encode(),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    return runner


def run_cases(runner, file, report=None):
    """Runs the table of cases in FILE through RUNNER, each case in its own
    isql process. A case is a line "[name]", SQL statements on the lines
    that follow, and a line "=> v1 v2 ..." with the values the statements
    must produce: their output's fields (fb.fields, headings on) joined by
    single blanks, then any error lines, compared exactly with the text
    after "=> ". A line "~> ..." instead compares with every run of blanks
    squeezed. Lines starting with # are comments. Prints one line per case
    and the totals; False if any case fails or there is none."""
    report = report or Report()
    start = report.counts()
    name, sql = None, []
    for line in Path(file).read_text().splitlines():
        if re.fullmatch(r"\[.*\]", line):
            name, sql = line[1:-1], []
        elif line[:2] in ("=>", "~>") and (len(line) == 2 or line[2] == " "):
            done = runner("".join(sql))
            actual = " ".join(done.fields + done.errors)
            expected = line[3:]
            if line.startswith("~>"):
                actual, expected = words(actual), words(expected)
            report.check(name, expected, actual)
            name = None
        elif line.startswith("#"):
            continue
        elif name is not None:
            sql.append(line + "\n")
    return report.summary(start)


def refusals(file):
    """The refused calls of the table FILE, (call, message) each: lines
    "CALL | MESSAGE", lines starting with # and empty lines skipped; a
    Failure with FILE:LINE on a line without "|"."""
    for number, line in enumerate(Path(file).read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        call, bar, message = line.partition("|")
        if not bar:
            raise Failure(f"{file}:{number}: no \"|\" between the call and its message")
        yield call.strip(), message.strip()


def run_refusals(runner, query, file, report=None):
    """Runs the refused calls of FILE through RUNNER, each in its own isql
    process. A line is "CALL | ERROR": CALL goes into QUERY's "%s" (e.g.
    "select %s from rdb$database") and must fail with the message line
    ERROR exactly, without a step: SetRandSeed(0) before it and
    GetRandom(100) after it must still give 0 and 0. Lines starting with #
    and empty lines are skipped. False if any call is not refused so."""
    report = report or Report()
    failed = report.failed
    for call, expected in refusals(file):
        done = runner("set heading off;\nset bail off;\nselect SetRandSeed(0) from rdb$database;\n"
                      + query.replace("%s", call)
                      + ";\nselect cast(GetRandom(100) as integer) from rdb$database;\n")
        out = " ".join(done.values)
        if out == "0 0" and expected in done.stderr.splitlines():
            report.ok(call)
        else:
            report.fail(call, f'  values (want "0 0"): {out}\n  want error: {expected}\n'
                        f"  got: {done.stderr.strip()}")
    return report.failed == failed


def run_untouched(runner, what, rows, report=None):
    """Runs the queries of ROWS, (label, query, expected) each, through
    RUNNER in one engine process between SetRandSeed(0) and a GetRandom(100)
    that must still give 0: each query's one value must be EXPECTED, and
    together they must take no step of the shared generator (WHAT names
    them in that check). For routines that compute from a seed of their own."""
    report = report or Report()
    rows = list(rows)
    if not rows:
        raise Failure("run_untouched: no queries")
    failed = report.failed
    done = runner("set heading off;\nselect SetRandSeed(0) from rdb$database;\n"
                  + "".join(query + "\n" for _, query, _ in rows)
                  + "select cast(GetRandom(100) as integer) from rdb$database;\n")
    got = values(done.stdout + done.stderr)
    got += [""] * (len(rows) + 2 - len(got))
    for i, (label, _, expected) in enumerate(rows):
        report.check(label, expected, got[i + 1])
    report.check(f"{what} took no step of the shared generator", "0 0", f"{got[0]} {got[len(rows) + 1]}")
    return report.failed == failed


def known_answers(work):
    """The known answers of tests/known_answers.txt, as the build wrote
    them to WORK/generated/known_answers.json."""
    work = work if isinstance(work, Work) else Work(work)
    with open(work.generated / "known_answers.json") as f:
        return json.load(f)


# --- engine roots ----------------------------------------------------------------------


def _find_system_root():
    for candidate in glob.glob("/usr/lib/*/firebird/3.0") + ["/usr/lib/firebird/3.0", "/opt/firebird"]:
        if os.path.isfile(os.path.join(candidate, "firebird.msg")):
            return Path(candidate)
    raise Failure("no Firebird 3 installation found (run scripts/deps.sh firebird)")


def write_root(root, legacy_dir=None, udr_dir=None, settings=(), system=None, conf=None,
               tree=False, windows=False):
    """Makes ROOT a private Firebird root, so that the engine runs with its
    own configuration, lock files and module folders and never touches the
    system's server or settings: copies of the model's firebird.conf,
    plugins.conf, firebird.msg and intl/ (the installed engine's files,
    SYSTEM and CONF; with TREE, ROOT is itself a relocatable tree changed in
    place), legacy modules from LEGACY_DIR only (UdfAccess = Restrict), UDR
    modules from UDR_DIR, RemoteBindAddress 127.0.0.1, then SETTINGS
    (KEY=VALUE; a later one of a key wins). WINDOWS writes the module
    folders as Wine names them (Z:\\...). Programs using the root need
    FIREBIRD=ROOT and FIREBIRD_LOCK=ROOT/lock. The engine refuses modules
    that are symbolic links: copy modules into the folders."""
    root = Path(root)
    if tree:
        if not (root / "firebird.conf").is_file():
            raise Failure(f"{root} is no Firebird tree (no firebird.conf)")
        system = conf = root
    else:
        system = Path(system) if system else _find_system_root()
        if conf is None:
            conf = Path("/etc/firebird/3.0")
            if not (conf / "firebird.conf").is_file():
                conf = system
        conf = Path(conf)
    legacy_dir = Path(legacy_dir or root / "udf")
    udr_dir = Path(udr_dir or root / "udr")
    for folder in (root / "intl", root / "lock", legacy_dir, udr_dir):
        folder.mkdir(parents=True, exist_ok=True)
    root, legacy_dir, udr_dir = root.resolve(), legacy_dir.resolve(), udr_dir.resolve()
    legacy_name, udr_name = str(legacy_dir), str(udr_dir)
    if windows:
        legacy_name = "Z:" + legacy_name.replace("/", "\\")
        udr_name = "Z:" + udr_name.replace("/", "\\")
    # A key is one word and a value one line, so nothing a caller passes
    # can add further settings.
    pairs = [("UdfAccess", f"Restrict {legacy_name}"), ("RemoteBindAddress", "127.0.0.1")]
    for kv in settings:
        key, sep, value = kv.partition("=")
        if not sep or not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", key) or "\n" in value:
            raise Failure(f"bad setting '{kv}' (want KEY=VALUE on one line)")
        pairs.append((key, value))
    keys = {key.lower() for key, _ in pairs}
    lines = []
    for line in (conf / "firebird.conf").read_text(errors="replace").splitlines():
        m = re.match(r"\s*([A-Za-z0-9_]+)\s*=", line)
        lines.append("#" + line if m and m.group(1).lower() in keys else line)
    lines += ["", "# Private root made by tools/firebird/harness.py"]
    lines += [f"{key} = {value}" for key, value in pairs]
    tmp = root / "firebird.conf.tmp"
    tmp.write_text("\n".join(lines) + "\n")
    os.replace(tmp, root / "firebird.conf")
    # plugins.conf: the UDR module folder replaced (no plugins before 3.0).
    plugins = conf / "plugins.conf"
    if plugins.is_file():
        out = []
        for line in plugins.read_text(errors="replace").splitlines():
            m = re.match(r"(\s*path\s*=)", line)
            out.append(f"{m.group(1)} {udr_name}" if m else line)
        tmp = root / "plugins.conf.tmp"
        tmp.write_text("\n".join(out) + "\n")
        os.replace(tmp, root / "plugins.conf")
    if tree:
        return
    shutil.copy(system / "firebird.msg", root / "firebird.msg")
    # Debian links intl/fbintl.conf to its /etc folder by an absolute name,
    # which for a model inside another root points outside it.
    intl_conf = system / "intl" / "fbintl.conf"
    if not intl_conf.exists():
        intl_conf = conf / "fbintl.conf"
    shutil.copy(intl_conf, root / "intl" / "fbintl.conf")
    shutil.copy(system / "intl" / "libfbintl.so", root / "intl" / "libfbintl.so")


def make_engine_root(work, folder, settings=(), legacy_dir=None, udr_dir=None):
    """Makes the engine root FOLDER of WORK's host with the module folders
    LEGACY_DIR and UDR_DIR (default: the embedded engine's) and the
    firebird.conf SETTINGS (KEY=VALUE)."""
    if legacy_dir is None or udr_dir is None:
        engine = work.embedded
        legacy_dir, udr_dir = legacy_dir or engine.legacy_dir, udr_dir or engine.udr_dir
    folder = Path(folder)
    kind = work.host.kind
    if kind in ("chroot", "qemu"):
        conf = Path(work.rootfs) / "etc" / "firebird" / work.host.series
        models = sorted(glob.glob(f"{work.rootfs}/usr/lib/*/firebird/{work.host.series}"))
        if not models or not os.path.isfile(os.path.join(models[-1], "firebird.msg")):
            raise Failure(f"no Firebird {work.host.series} in {work.rootfs}")
        # The root takes the place of the Debian root's /etc folder (over it
        # under chroot; FIREBIRD names it under the emulator): its other
        # files too.
        folder.mkdir(parents=True, exist_ok=True)
        for file in conf.glob("*.conf"):
            if not (folder / file.name).exists():
                shutil.copy(file, folder / file.name)
        # Debian's firebird.conf includes service-port.conf (port 3050)
        # before the settings appended here, and the first one counts.
        (folder / "service-port.conf").write_text("# The port is set in firebird.conf of this private root.\n")
        write_root(folder, legacy_dir, udr_dir, settings, system=models[-1], conf=conf)
    elif kind in ("tree", "wine"):
        if not (folder / "firebird.conf").is_file():
            unpack = folder.with_name(folder.name + ".unpack")
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(unpack, ignore_errors=True)
            unpack.mkdir(parents=True)
            if subprocess.run(["tar", "-xJf", work.archive, "-C", str(unpack)]).returncode != 0:
                raise Failure(f"cannot unpack {work.archive}")
            os.rename(unpack / "firebird", folder)
            unpack.rmdir()
        write_root(folder, legacy_dir, udr_dir, settings, tree=True, windows=kind == "wine")
    else:
        write_root(folder, legacy_dir, udr_dir, settings)


# --- Debian roots and host set-up ---------------------------------------------------------


def _run_logged(command, log):
    with open(log, "w") as out:
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode


def _tail(path, lines=20):
    return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])


def _mmdebstrap(rootfs, what, options, release, mirrors=()):
    """Runs mmdebstrap with OPTIONS for RELEASE (from MIRRORS, default the
    machine's) into ROOTFS.tmp, made afresh (ROOTFS goes too), its output in
    ROOTFS.log; WHAT says in a line what it makes. Returns the folder, which
    _complete then moves to ROOTFS."""
    tmp = Path(str(rootfs) + ".tmp")
    shutil.rmtree(rootfs, ignore_errors=True)
    shutil.rmtree(tmp, ignore_errors=True)
    Path(rootfs).parent.mkdir(parents=True, exist_ok=True)
    print(f"making {what}", file=sys.stderr)
    log = Path(str(rootfs) + ".log")
    if _run_logged(["mmdebstrap"] + list(options) + [release, str(tmp)] + list(mirrors), log):
        raise Failure(f"mmdebstrap failed (log {log}): {_tail(log)}")
    return tmp


def _complete(tmp, rootfs):
    """Marks the Debian root TMP complete (the file .complete) and moves it
    to ROOTFS, where it is kept from then on."""
    (tmp / ".complete").touch()
    os.rename(tmp, rootfs)


def make_rootfs(host, rootfs):
    """The Debian root of a chroot host, made once by mmdebstrap and kept
    once complete (the file .complete marks that)."""
    rootfs = Path(rootfs)
    if (rootfs / ".complete").exists():
        return
    if not shutil.which("mmdebstrap"):
        raise Failure("mmdebstrap is missing (Debian package mmdebstrap)")
    if os.geteuid() != 0:
        raise Failure(f"the {host.name} host runs its engine under chroot: run as root")
    tmp = _mmdebstrap(rootfs, f"the Debian {host.get('release')} root {rootfs} (mmdebstrap)",
                      ["--variant=apt", f"--include={host.get('packages')}",
                       "--dpkgopt=path-exclude=/usr/share/doc/*"], host.get("release"))
    _complete(tmp, rootfs)


def _apt_sources():
    sources = os.environ.get("QUARVEL_APT_SOURCES", "")
    if sources:
        if not os.path.isfile(sources) or not os.path.getsize(sources):
            raise Failure(f"QUARVEL_APT_SOURCES={sources} is no apt sources file")
        return sources
    for candidate in ("/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list"):
        if os.path.exists(candidate) and os.path.getsize(candidate):
            return candidate
    raise Failure("no apt sources in /etc/apt/sources.list.d/debian.sources or "
                  "/etc/apt/sources.list: name a file in QUARVEL_APT_SOURCES")


def make_foreign_rootfs(host, rootfs):
    """The Debian root of a qemu host: its packages for its CPU, only
    unpacked (mmdebstrap --variant=extract --mode=chrootless: no maintainer
    script runs, nothing is mounted, no binfmt registration is needed),
    from this machine's own apt sources (QUARVEL_APT_SOURCES names another
    file). Made once and kept once complete (the file .complete)."""
    rootfs = Path(rootfs)
    if (rootfs / ".complete").exists():
        return
    if not shutil.which("mmdebstrap"):
        raise Failure("mmdebstrap is missing (run scripts/deps.sh cross)")
    sources = _apt_sources()
    tmp = _mmdebstrap(rootfs, f"the Debian {host.get('release')} {host.get('arch')} root {rootfs} "
                      f"(mmdebstrap, packages from {sources})",
                      ["--variant=extract", "--mode=chrootless", f"--arch={host.get('arch')}",
                       f"--include={host.get('packages')}"], host.get("release"), [sources])
    series = host.series
    libs = [c for c in glob.glob(f"{tmp}/usr/lib/*/firebird/{series}")
            if os.path.isfile(os.path.join(c, "firebird.msg"))]
    if not libs:
        raise Failure(f"the packages left no usr/lib/TRIPLET/firebird/{series} in {tmp}")
    lib = Path(libs[-1])
    # The package links its configuration to /etc/firebird/SERIES by
    # absolute names, which this machine's kernel resolves outside the
    # root: the engine would read this machine's firebird.conf.
    for file in ("firebird.conf", "plugins.conf", "intl/fbintl.conf"):
        link = lib / file
        target = tmp / "etc" / "firebird" / series / os.path.basename(file)
        with contextlib.suppress(FileNotFoundError):
            link.unlink()
        link.symlink_to(os.path.relpath(target, link.parent))
    # What the maintainer scripts would have made: an empty loader cache,
    # users without a "firebird" one (the engine would give its lock files
    # to this machine's firebird user) and the log file the engine appends to.
    (tmp / "etc" / "ld.so.cache").write_text("")
    (tmp / "etc" / "passwd").write_text("root:x:0:0:root:/root:/bin/sh\n")
    (tmp / "etc" / "group").write_text("root:x:0:\n")
    (tmp / "var" / "log" / "firebird").mkdir(parents=True, exist_ok=True)
    (tmp / "var" / "log" / "firebird" / f"firebird{series}.log").write_text("")
    _complete(tmp, rootfs)


def host_rootfs(work_path, host):
    """The Debian root of the chroot or qemu HOST for the work folder
    WORK_PATH: WORK_PATH/../HOST-rootfs, made if it is missing."""
    work_path = Path(work_path)
    work_path.mkdir(parents=True, exist_ok=True)
    rootfs = work_path.resolve().parent / f"{host.name}-rootfs"
    if host.kind == "chroot":
        make_rootfs(host, rootfs)
    elif host.kind == "qemu":
        make_foreign_rootfs(host, rootfs)
    else:
        raise Failure(f"{host.name} has no Debian root")
    return rootfs


def host_setup(work_path, generated, host_name, archive=None):
    """Describes the host HOST_NAME in the work folder WORK_PATH
    (firebird/host.json) and links WORK_PATH/generated to GENERATED. A
    chroot or qemu host's Debian root is WORK_PATH/../HOST-rootfs, made
    once; a tree or wine host uses ARCHIVE (default: its hosts.conf one), a
    wine host the Wine prefix QUARVEL_FB_WINEPREFIX (default
    WORK_PATH/../wine-prefix). The system's host needs no call."""
    work_path = Path(work_path)
    (work_path / "firebird").mkdir(parents=True, exist_ok=True)
    work_path = work_path.resolve()
    with contextlib.suppress(FileNotFoundError):
        (work_path / "firebird" / "host.json").unlink()
    link = work_path / "generated"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(generated)
    host = describe(host_name)
    settings = {"host": host.name, "work": work_path, "rootfs": "", "archive": "", "wineprefix": ""}
    if host.kind in ("chroot", "qemu"):
        settings["rootfs"] = host_rootfs(work_path, host)
    elif host.kind in ("tree", "wine"):
        settings["archive"] = Path(archive) if archive else host.archive()
        if not Path(settings["archive"]).is_file():
            raise Failure(f"no Firebird tree at '{settings['archive']}' "
                          f"(set {host.get('archive_env') or 'its path'})")
    if host.kind == "wine":
        settings["wineprefix"] = os.environ.get("QUARVEL_FB_WINEPREFIX") or work_path.parent / "wine-prefix"
    _write_json(work_path / "firebird" / "host.json", settings)
    print(f"host {host.name} ({host.kind}) described in {work_path}/firebird/host.json")


def embedded_setup(work_path, module, udr_module=None):
    """The embedded engine of WORK_PATH's host: a private root
    WORK_PATH/firebird/embedded, the legacy MODULE and the UDR_MODULE (when
    given) copied into its module folders, and a database with the legacy
    functions declared where the host runs them."""
    fb = Path(work_path).resolve() / "firebird"
    for old in ("embedded", "legacy", "udr"):
        shutil.rmtree(fb / old, ignore_errors=True)
    with contextlib.suppress(FileNotFoundError):
        (fb / "embedded.json").unlink()
    fb.mkdir(parents=True, exist_ok=True)
    work = Work(fb.parent)
    legacy_dir, udr_dir = fb / "legacy", fb / "udr"
    make_engine_root(work, fb / "embedded", work.host.words("embedded_conf"), legacy_dir, udr_dir)
    # Copies, not links: the engine refuses a module that is a symbolic link.
    shutil.copyfile(module, legacy_dir / f"quarvel.{work.host.module_suffix}")
    os.chmod(legacy_dir / f"quarvel.{work.host.module_suffix}", 0o644)
    if udr_module:
        shutil.copyfile(udr_module, udr_dir / os.path.basename(udr_module))
        os.chmod(udr_dir / os.path.basename(udr_module), 0o644)
    _write_json(fb / "embedded.json", {
        "root": fb / "embedded", "lock": fb / "embedded" / "lock", "legacy_dir": legacy_dir,
        "udr_dir": udr_dir, "database": fb / "embedded" / "quarvel.fdb"})
    database = work.embedded.database
    work.new_database(database, *(["legacy"] if work.host.has("legacy") else []))
    print(f"embedded engine ready: {database}")
    version = work.engine_version(database)
    (fb / "engine-version.txt").write_text(version + "\n")
    print(f"engine version ({work.host.name}): {version}")


def set_server_password(work, server_dir):
    """Gives SYSDBA of the server root SERVER_DIR/root a password made for
    this run, kept in SERVER_DIR/sysdba.password (mode 600), in the root's
    security database: a database of the server's own where the host takes
    its name from firebird.conf, else the root's own file, through the
    server's database.

    Where SYSDBA logs in by SRP (a security database of the server's own),
    the password is made again until its SRP salt, 32 random bytes, reads
    as 64 hex digits, the first not 0. The engine keeps and sends the salt
    as a number, without leading zeros, and node-firebird (2.17.1) then
    reads the rest of the server's reply at the wrong offset: every login
    of that user fails, while isql logs in."""
    server_dir = Path(server_dir)
    on_root = work.on_root(server_dir / "root")
    security = work.host.security
    for _ in range(20):
        password = os.urandom(12).hex()[:work.host.password_length]
        file = server_dir / "sysdba.password"
        fd = os.open(file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(password)
        if security.startswith("root:"):
            on_root.isql(f"alter user SYSDBA password {sql_string(password)};\ncommit;\n",
                         database=server_dir / "quarvel.fdb").must("cannot set the server's SYSDBA password")
            return
        with contextlib.suppress(FileNotFoundError):
            (server_dir / security).unlink()
        on_root.isql(f"create database {sql_string(server_dir / security)};\n"
                     f"create user SYSDBA password {sql_string(password)};\ncommit;\n",
                     database="").must("cannot create the security database")
        salt = ""
        # The SRP table, in a schema of its own from 6.0 on.
        for table in ("plg$srp", "plg$srp.plg$srp"):
            done = on_root.isql(f"set heading off;\nselect plg$salt from {table} where plg$user_name = 'SYSDBA';\n",
                                database=server_dir / security)
            if done.ok:
                salt = " ".join(done.values)
                break
        if not re.fullmatch(r"[0-9A-Fa-f]+", salt):
            raise Failure(f"SYSDBA's SRP salt reads as '{salt}'")
        if re.fullmatch(r"[1-9A-Fa-f][0-9A-Fa-f]{63}", salt):
            return
    raise Failure("every SRP salt of 20 passwords was short of 64 hex digits")


def _make_server_root(work, server_dir, mode, port):
    settings = work.host.words(f"server_conf.{mode}")
    if not work.host.security.startswith("root:"):
        settings.append(f"SecurityDatabase={server_dir / work.host.security}")
    make_engine_root(work, server_dir / "root", settings + [f"RemoteServicePort={port}"])


def _start_server_once(work, server_dir, mode, port):
    """Starts the server of SERVER_DIR in MODE on PORT, writes its
    server.json and waits until SYSDBA can log in. False (the server
    stopped) if it exits or accepts no login in time."""
    log, pid_file = server_dir / "server.log", server_dir / "server.pid"
    with contextlib.suppress(FileNotFoundError):
        pid_file.unlink()
    root = server_dir / "root"
    # The server runs in a session of its own, its output in a file, so
    # that the caller ends while it goes on; the inner shell records the
    # PID that exec hands to the server.
    command = ["timeout", "-s", "KILL", str(SERVER_LIFETIME), "bash", "-c",
               'echo $$ > "$1"; shift; exec "$@"', "server", str(pid_file)]
    command += work.command("server", root, mode)
    with open(log, "w") as out:
        subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                         env=work.environment(root, root / "lock"), start_new_session=True)
    pid = ""
    for _ in range(50):
        with contextlib.suppress(FileNotFoundError):
            pid = pid_file.read_text().strip()
        if pid:
            break
        time.sleep(0.1)
    if not pid:
        return False
    database = server_dir / "quarvel.fdb"
    _write_json(server_dir / "server.json", {
        "mode": mode, "dir": server_dir, "root": root, "lock": root / "lock", "port": port,
        "database": database, "dsn": dsn(port, database),
        "password_file": server_dir / "sysdba.password", "pid": pid, "log": log})
    server = work.server(mode)
    for _ in range(START_SECONDS * 5):
        # Alive is enough here: the inner shell may not have reached exec.
        try:
            os.kill(server.pid, 0)
        except ProcessLookupError:
            return False
        if work.server_isql("select 1 from rdb$database;\n", server=server, timeout=10).ok:
            print(f"server ready: pid {server.pid}, {server.dsn}")
            print(f"server version: {work.engine_version(server.dsn)}")
            return True
        time.sleep(0.2)
    server_stop(work.path, mode)
    return False


def _start_keeper(work, server):
    """Holds an attachment to SERVER's database open for the server's life,
    where the host cannot make a database linger: otherwise the module,
    and its generator, is unloaded whenever the last attachment that used
    it closes. It uses the module once, with SetRandSeed(0), the state of a
    fresh load. Its PID, which leads a process group of its own, goes to
    the server folder's keeper.pid; fb.server_stop ends it."""
    pid_file = server.dir / "keeper.pid"
    with contextlib.suppress(FileNotFoundError):
        pid_file.unlink()
    command = ["bash", "-c", 'echo $$ > "$1"; { printf "%s\\n" "$3"; sleep "$2"; } | "${@:4}"',
               "keeper", str(pid_file), str(SERVER_LIFETIME), "select SetRandSeed(0) from rdb$database;"]
    command += work.command("isql", server.root) + ["-q", "-u", "SYSDBA", "-f", str(server.password_file),
                                                    server.dsn]
    with open(server.dir / "keeper.log", "w") as out:
        subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                         env=work.environment(server.root, server.lock), start_new_session=True)
    for _ in range(50):
        if pid_file.exists() and pid_file.read_text().strip():
            return
        time.sleep(0.1)
    raise Failure(f"the attachment that keeps {server.database} open did not start")


def _stop_keeper(server_dir):
    pid_file = Path(server_dir) / "keeper.pid"
    try:
        pid = int(pid_file.read_text().strip())
    except (OSError, ValueError):
        return
    pid_file.unlink()
    try:
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return
    if str(pid_file).encode() in cmdline:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(pid, signal.SIGTERM)


def server_start(work_path, mode=None):
    """Starts a private server of WORK_PATH's host in MODE (default: the
    host's first) on 127.0.0.1 at a free port, in WORK_PATH/firebird/server
    (or server-MODE): its own root and security database, a SYSDBA
    password made for this run, the embedded engine's module folders
    (fb.embedded_setup first) and a database with the legacy functions
    declared where the host runs them. fb.server_stop stops it."""
    work = Work(work_path)
    work.embedded  # a Failure unless fb.embedded_setup ran
    mode = mode or work.host.default_mode
    if not work.host.has(mode) or mode not in MODES:
        raise Failure(f"{work.host.name} has no {mode} server")
    server_stop(work.path, mode)
    server_dir = work.server_dir(mode)
    shutil.rmtree(server_dir, ignore_errors=True)
    server_dir.mkdir(parents=True)
    port = free_port()
    _make_server_root(work, server_dir, mode, port)
    # The security database and the server's database are made before the
    # server starts, by the embedded engine on the server's root. A root's
    # own security file is changed through the server's database.
    on_root = work.on_root(server_dir / "root")
    root_security = work.host.security.startswith("root:")
    if not root_security:
        set_server_password(work, server_dir)
    database = server_dir / "quarvel.fdb"
    on_root.new_database(database, *(["legacy"] if work.host.has("legacy") else []))
    if root_security:
        set_server_password(work, server_dir)
    # The engine unloads a module once no attachment in the server process
    # uses it, which resets the generator; lingering keeps the database
    # open, so one attachment after another sees one module, as on a busy
    # server. A host without linger gets an attachment that stays.
    if work.host.linger:
        on_root.isql(f"alter database set linger to {SERVER_LIFETIME};\ncommit;\n",
                     database=database).must("cannot set linger")
    # A free port may be taken before the server binds it: try another.
    for attempt in (1, 2, 3):
        if attempt > 1:
            port = free_port()
            _make_server_root(work, server_dir, mode, port)
        if _start_server_once(work, server_dir, mode, port):
            if not work.host.linger and mode != "classic":
                _start_keeper(work, work.server(mode))
            return
        print(f"server start {attempt} failed; log: {(server_dir / 'server.log').read_text(errors='replace')}",
              file=sys.stderr)
    with contextlib.suppress(FileNotFoundError):
        (server_dir / "server.json").unlink()
    raise Failure("the server did not start")


def server_stop(work_path, mode=None):
    """Stops WORK_PATH's server of MODE, if it still runs: SIGTERM to its
    process group (the server and the processes it started), SIGKILL
    after 15 seconds."""
    work = Work(work_path)
    server_dir = work.server_dir(mode)
    if not (server_dir / "server.json").exists():
        return
    server = work.server(mode)
    _stop_keeper(server_dir)
    if server.alive() and stop_group(server.pid, 15, server.alive):
        print(f"firebird: server {server.pid} ignored SIGTERM for 15 s; killed it", file=sys.stderr)


# --- suites -------------------------------------------------------------------------------


def main(commands, argv=None):
    """Runs a suite: argv is COMMAND WORK [ARGS...]; calls
    commands[COMMAND](fb.Work(WORK), *ARGS). Exits 0 when it returns True or
    None, 1 on False or fb.Failure, 77 on fb.Skip, 2 on a usage error."""
    argv = sys.argv[1:] if argv is None else argv
    program = os.path.basename(sys.argv[0])
    if len(argv) < 2 or argv[0] not in commands:
        print(f"usage: {program} COMMAND WORK [ARG...]", file=sys.stderr)
        for name, function in commands.items():
            doc = (function.__doc__ or "").strip().splitlines()
            print(f"  {name:12} {doc[0] if doc else ''}", file=sys.stderr)
        sys.exit(2)
    try:
        result = commands[argv[0]](Work(argv[1]), *argv[2:])
    except Skip as e:
        print(f"skipped: {e}")
        sys.exit(77)
    except Failure as e:
        print(f"{program}: {e}", file=sys.stderr)
        sys.exit(1)
    sys.exit(0 if result is None or result is True else 1)


# --- command line -------------------------------------------------------------------------


def _shell_env(work, mode=None, server=False):
    """The settings of WORK as shell assignments: the host's values as
    FBH_<key> (a dot becomes an underscore), the work folder's as
    QUARVEL_FB_*, for eval in the shell that users run."""
    out = [("FBH_host", work.host.name)]
    out += [("FBH_" + key.replace(".", "_"), value) for key, value in work.host.items()]
    out += [("QUARVEL_FB_HOST", work.host.name), ("QUARVEL_FB_WORK", work.path),
            ("QUARVEL_FB_ROOTFS", work.rootfs), ("QUARVEL_FB_ARCHIVE", work.archive),
            ("QUARVEL_FB_WINEPREFIX", work.wineprefix)]
    if (work.fb / "embedded.json").exists():
        engine = work.embedded
        out += [("QUARVEL_FB_ROOT", engine.root), ("QUARVEL_FB_LOCK", engine.lock),
                ("QUARVEL_FB_LEGACY_DIR", engine.legacy_dir), ("QUARVEL_FB_UDR_DIR", engine.udr_dir),
                ("QUARVEL_FB_DATABASE", engine.database)]
    if server:
        s = work.server(mode)
        out += [("QUARVEL_FB_SERVER_MODE", s.mode), ("QUARVEL_FB_SERVER_ROOT", s.root),
                ("QUARVEL_FB_SERVER_LOCK", s.lock), ("QUARVEL_FB_SERVER_PORT", s.port),
                ("QUARVEL_FB_SERVER_DATABASE", s.database), ("QUARVEL_FB_SERVER_DSN", s.dsn),
                ("QUARVEL_FB_PASSWORD_FILE", s.password_file), ("QUARVEL_FB_SERVER_PID", s.pid),
                ("QUARVEL_FB_SERVER_LOG", s.log)]
    return "".join(f"{name}={shlex.quote(str(value))}\n" for name, value in out)


def _target_runner(work, options):
    if getattr(options, "server", None) is not None:
        return work.runner(dsn=options.dsn, mode=options.server or None, server=True)
    return work.runner(database=options.database)


def _cli(argv):
    parser = argparse.ArgumentParser(prog="harness.py", description=__doc__.splitlines()[0])
    parser.add_argument("--host", help="the host of WORK, in place of the one it describes")
    parser.add_argument("--rootfs", help="a chroot host's Debian root (/ for this system)")
    parser.add_argument("--own-root", action="store_true",
                        help="WORK's embedded engine is WORK/root (engine-root makes it); name every database")
    sub = parser.add_subparsers(dest="command", required=True)

    def command(name, help_text):
        return sub.add_parser(name, help=help_text, description=help_text)

    p = command("host", "describe the host HOST in the work folder WORK")
    p.add_argument("work"), p.add_argument("generated"), p.add_argument("host"), p.add_argument("archive", nargs="?")
    p = command("rootfs", "make the Debian root of a chroot or qemu host (for a build that needs its files)")
    p.add_argument("work"), p.add_argument("host")
    p = command("embedded", "set up WORK's embedded engine with MODULE (and UDR_MODULE)")
    p.add_argument("work"), p.add_argument("module"), p.add_argument("udr_module", nargs="?")
    for name in ("server-start", "server-stop"):
        p = command(name, f"{name.split('-')[1]} WORK's server of MODE (default: the host's first)")
        p.add_argument("work"), p.add_argument("mode", nargs="?")
    p = command("env", "print WORK's settings as shell assignments (QUARVEL_FB_*, FBH_*)")
    p.add_argument("work"), p.add_argument("--server", nargs="?", const="", default=None)
    p = command("describe", "print HOST's value of KEY, or every KEY=VALUE")
    p.add_argument("host"), p.add_argument("key", nargs="?")
    for name, help_text in (("isql", "run isql on WORK's engine, SQL on standard input (-- ISQL_ARGS...)"),
                            ("cases", "run a table of cases on WORK's engine")):
        p = command(name, help_text)
        p.add_argument("work")
        if name == "cases":
            p.add_argument("file")
        p.add_argument("--database"), p.add_argument("--server", nargs="?", const="", default=None)
        p.add_argument("--dsn")
        if name == "isql":
            p.add_argument("--unattached", action="store_true")
            p.add_argument("--interactive", action="store_true",
                           help="isql at the terminal, no time limit: the user ends the session")
            p.add_argument("--user"), p.add_argument("--password")
    p = command("run", "exec the host's isql, gbak, gfix or server, wrapped, on an engine root (-- ARGS...)")
    p.add_argument("work"), p.add_argument("program", choices=["isql", "gbak", "gfix", "server"])
    p.add_argument("--root"), p.add_argument("--lock"), p.add_argument("--mode")
    p.add_argument("--no-timeout", action="store_true")
    p = command("new-database", "create TARGET anew and declare each INTERFACE's functions")
    p.add_argument("work"), p.add_argument("target"), p.add_argument("interfaces", nargs="*", choices=INTERFACES)
    p = command("create-database", "create the empty database TARGET")
    p.add_argument("work"), p.add_argument("target")
    p = command("declare", "run the declaration SCRIPT on TARGET and check its quick check")
    p.add_argument("work"), p.add_argument("target"), p.add_argument("script")
    p = command("engine-root", "make the engine root DIR of WORK's host with KEY=VALUE settings")
    p.add_argument("work"), p.add_argument("dir"), p.add_argument("settings", nargs="*")
    p.add_argument("--legacy-dir"), p.add_argument("--udr-dir")
    command("values", "isql output on standard input reduced to its values, one per line")
    p = command("is-server-pid", "exit 0 when PID is WORK's server of MODE")
    p.add_argument("work"), p.add_argument("pid"), p.add_argument("mode", nargs="?")
    command("free-port", "print a free TCP port on 127.0.0.1")
    p = command("command-cases", "run a table of cases, each case's SQL on the standard input of -- COMMAND...")
    p.add_argument("file")
    p = command("debian-root", "make the Debian root ROOTFS of RELEASE with PACKAGES (a,b,...), once")
    p.add_argument("rootfs"), p.add_argument("release"), p.add_argument("packages")
    p = command("check", 'print "ok   NAME", or the difference and exit 1')
    p.add_argument("name"), p.add_argument("expected"), p.add_argument("actual")
    p = command("archive", "print the absolute path of a tree or wine host's .tar.xz")
    p.add_argument("host_name")
    command("lifetime", "print the longest life of a private server, in seconds")
    p = command("cmake", "write the CMake include of hosts.conf to OUT")
    p.add_argument("out")
    # What follows "--" goes to the program as it is (isql's options, the
    # command of command-cases).
    extra = []
    if "--" in argv:
        extra, argv = argv[argv.index("--") + 1:], argv[:argv.index("--")]
    o = parser.parse_args(argv)
    o.args = o.run = extra

    def work_of(path):
        work = Work(path, o.host, o.rootfs)
        return work.on_root(work.path / "root") if o.own_root else work

    if o.command == "host":
        host_setup(o.work, o.generated, o.host, o.archive)
    elif o.command == "rootfs":
        print(host_rootfs(o.work, describe(o.host)))
    elif o.command == "embedded":
        embedded_setup(o.work, o.module, o.udr_module)
    elif o.command == "server-start":
        server_start(o.work, o.mode)
    elif o.command == "server-stop":
        server_stop(o.work, o.mode)
    elif o.command == "env":
        sys.stdout.write(_shell_env(work_of(o.work), o.server or None, o.server is not None))
    elif o.command == "describe":
        host = describe(o.host)
        if o.key:
            print(host.get(o.key))
        else:
            sys.stdout.write("".join(f"{k}={v}\n" for k, v in host.items()))
    elif o.command == "isql":
        work = work_of(o.work)
        if o.interactive:
            command = (work.command("isql") + ["-q"] + work.login(o.user, o.password) + ["-ch", "UTF8"]
                       + o.args + [str(o.database)])
            os.execvpe(command[0], command, work.environment())
        sql = sys.stdin.read()
        if o.server is not None:
            done = work.server_isql(sql, "" if o.unattached else o.dsn, o.server or None, o.args)
        else:
            done = work.isql(sql, "" if o.unattached else o.database, o.user, o.password, o.args)
        sys.stdout.write(done.stdout)
        sys.stderr.write(done.stderr)
        return done.returncode
    elif o.command == "cases":
        return 0 if run_cases(_target_runner(work_of(o.work), o), o.file) else 1
    elif o.command == "run":
        work = work_of(o.work)
        if o.root or o.lock:
            work = work.on_root(o.root or work.embedded.root, o.lock)
        command = work.command(o.program, mode=o.mode) + o.args
        if not o.no_timeout:
            command = ["timeout", "-s", "KILL", str(TIMEOUT)] + command
        os.execvpe(command[0], command, work.environment())
    elif o.command == "new-database":
        work_of(o.work).new_database(o.target, *o.interfaces)
    elif o.command == "create-database":
        work_of(o.work).create_database(o.target)
    elif o.command == "declare":
        sys.stdout.write(work_of(o.work).declare(o.target, o.script))
    elif o.command == "engine-root":
        make_engine_root(work_of(o.work), o.dir, o.settings, o.legacy_dir, o.udr_dir)
    elif o.command == "values":
        sys.stdout.write("".join(v + "\n" for v in values(sys.stdin.read())))
    elif o.command == "is-server-pid":
        work = work_of(o.work)
        mode = o.mode or work.host.default_mode
        return 0 if work.is_server_pid(o.pid, work.server_dir(mode) / "root", mode) else 1
    elif o.command == "free-port":
        print(free_port())
    elif o.command == "command-cases":
        if not o.run:
            parser.error("command-cases FILE -- COMMAND [ARG...]")
        return 0 if run_cases(command_runner(o.run), o.file) else 1
    elif o.command == "debian-root":
        make_rootfs(Host(o.release, {"release": o.release, "packages": o.packages}), o.rootfs)
    elif o.command == "check":
        return 0 if Report().check(o.name, o.expected, o.actual) else 1
    elif o.command == "archive":
        print(describe(o.host_name).archive().resolve())
    elif o.command == "lifetime":
        print(SERVER_LIFETIME)
    elif o.command == "cmake":
        out = Path(o.out)
        out.parent.mkdir(parents=True, exist_ok=True)
        text = cmake_include()
        if not out.exists() or out.read_text() != text:
            out.write_text(text)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(_cli(sys.argv[1:]))
    except Failure as error:
        print(f"firebird: {error}", file=sys.stderr)
        sys.exit(1)
