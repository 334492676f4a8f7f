#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quarvel in a host's private server through the drivers applications
use: node-firebird (from npm), a client that speaks the wire protocol
itself, and Perl's DBD::Firebird and PHP's PDO_Firebird (Debian's
packages, over the system's libfbclient), each as its user sees it.
This program prepares what they attach to; plan.py holds the checks.

  client.py install NODE
      Installs node-firebird (the version pinned below) into the folder
      NODE, unless it is there already. Needs npm and the npm registry,
      once per build tree.
  client.py test WORK NODE CLIENTS ROWS
      Through the server of the host's work folder WORK, for each
      interface the host runs (hosts.conf): WORK/client/legacy.fdb
      (sql/quarvel-udf.sql) and udr.fdb (sql/quarvel-udr.sql,
      tests/udr/narrow.sql, tests/udr/rows-declarations.sql); a user
      QUARVEL_CLIENT with EXECUTE on their procedures, and on their
      functions where the host has privileges on functions. Then runs
      plan.py's checks through NODE's driver (node_firebird.js) as that
      user on those databases, CLIENTS attachments drawing ROWS fractions
      each at once; drops the user at the end.
  client.py plan WORK DRIVER CLIENTS ROWS
      The same through DRIVER: perl (dbd_firebird.pl) or php
      (pdo_firebird.php).

"test" and "plan" need the host's server (tools/firebird) and hold its
resource lock: they reseed the server's modules.
"""
import os
import pathlib
import secrets
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "firebird"))
import harness as fb  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
DRIVER = "node-firebird"
DRIVER_VERSION = "2.17.1"
# The longest plan.py may run; it stops itself earlier (its own deadline is
# 30 s shorter) and closes its connections.
PLAN_SECONDS = 150
# The user the client logs in as, made for each run and dropped after it.
CLIENT_USER = "QUARVEL_CLIENT"
# How often a node-firebird login refused on its salt bug is tried again.
LOGIN_ATTEMPTS = 8


def installed_version(folder):
    """The version of node-firebird installed in FOLDER, or "" when there
    is none (or node cannot read it)."""
    package = pathlib.Path(folder) / "node_modules" / DRIVER / "package.json"
    try:
        done = subprocess.run(["node", "-p", "require(process.argv[1]).version", str(package)],
                              capture_output=True, text=True)
    except OSError:
        return ""
    return done.stdout.strip() if done.returncode == 0 else ""


def cmd_install(folder):
    """Installs node-firebird DRIVER_VERSION into FOLDER from the npm
    registry, unless it is there; npm's cache and log stay in FOLDER."""
    if not shutil.which("node") or not shutil.which("npm"):
        raise fb.Failure("node and npm are needed (scripts/deps.sh client installs them)")
    folder = pathlib.Path(folder).resolve()
    if installed_version(folder) == DRIVER_VERSION:
        print(f"{DRIVER} {DRIVER_VERSION} already in {folder}")
        return True
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / "npm-install.log"
    env = dict(os.environ, npm_config_cache=str(folder / "npm-cache"),
               npm_config_update_notifier="false")
    with open(log, "w") as out:
        done = subprocess.run(["timeout", "-s", "KILL", "240", "npm", "install", "--prefix", str(folder),
                               "--no-audit", "--no-fund", "--save-exact", "--fetch-retries=1",
                               "--fetch-timeout=60000", f"{DRIVER}@{DRIVER_VERSION}"],
                              stdout=out, stderr=subprocess.STDOUT, env=env)
    if done.returncode != 0:
        sys.stderr.write(log.read_text(errors="replace"))
        raise fb.Failure(f"could not install {DRIVER}@{DRIVER_VERSION} from the npm registry into "
                         f"{folder} (offline? with network, run: python3 tests/client/client.py "
                         f"install {folder})")
    if installed_version(folder) != DRIVER_VERSION:
        raise fb.Failure(f"npm finished but {folder} holds no {DRIVER} {DRIVER_VERSION}")
    print(f"{DRIVER} {DRIVER_VERSION} installed in {folder}")
    return True


def names(work, dsn, table, column):
    """The trimmed names in COLUMN of the user's (non-system) rows of the
    system TABLE of the database DSN, through the server."""
    done = work.server_isql(f"set heading off;\nselect trim({column}) from {table} "
                            "where rdb$system_flag = 0;\n", dsn)
    return done.must(f"cannot read {table} of {dsn}").values


def make_database(work, folder, name, interface, *scripts):
    """Creates database NAME.fdb in FOLDER through the server as SYSDBA,
    declares the functions of INTERFACE on it, runs the further SCRIPTS,
    and grants EXECUTE on every function and procedure it declares to the
    client's user, as a database owner would. A host without privileges on
    functions (hosts.conf's function_grants: 2.5) grants none on
    functions: every user may call every function there, and GRANT EXECUTE
    ON FUNCTION is refused. Returns the database's path."""
    path = folder / f"{name}.fdb"
    dsn = work.server().dsn_of(path)
    try:
        work.new_database(dsn, interface)
    except fb.Failure as error:
        raise fb.Failure(f"cannot make {path} through the server: {error}")
    for script in scripts:
        work.server_isql("", dsn, args=["-i", script]).must(
            f"{script} failed through the server on {name}.fdb")
    functions = names(work, dsn, "rdb$functions", "rdb$function_name")
    if not functions:
        raise fb.Failure(f"{name}.fdb declares no functions")
    procedures = names(work, dsn, "rdb$procedures", "rdb$procedure_name")
    if not work.host.function_grants:
        functions = []
    grants = [f"grant execute on function {f} to user {CLIENT_USER};\n" for f in functions]
    grants += [f"grant execute on procedure {p} to user {CLIENT_USER};\n" for p in procedures]
    if grants:
        work.server_isql("".join(grants) + "commit;\n", dsn).must(f"cannot grant EXECUTE on {name}.fdb")
    return path


def drop_client_user(work):
    """Drops the client's user if it is there; a user that is not, or a
    server that is gone, is no error here (the caller's own failure, if
    any, is the one to show)."""
    try:
        work.server_isql(f"drop user {CLIENT_USER};\ncommit;\n")
    except fb.Failure:
        pass


def set_client_password(work, file):
    """Makes the client's user anew with a new password (and so, where the
    host authenticates by SRP, a new salt), kept in FILE (mode 600): as many
    hex digits as the host's authentication tells apart (hosts.conf's
    password_length). Dropped and created, since 2.5 has no CREATE OR ALTER
    USER."""
    password = secrets.token_hex(12)[:work.host.password_length]
    fd = os.open(file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as out:
        out.write(password)
    os.chmod(file, 0o600)
    drop_client_user(work)
    work.server_isql(f"create user {CLIENT_USER} password {fb.sql_string(password)};\ncommit;\n").must(
        f"cannot create the user {CLIENT_USER}")


def prepare_client(work):
    """The client's databases in WORK/client, one per interface the host
    runs, made and declared through the server as a user would make theirs
    (the clients check those whose database they are given; nothing else
    opens them), and the environment that plan.py and the drivers'
    programs read. The caller drops the client's user when done
    (drop_client_user), whatever happens."""
    folder = work.path / "client"
    folder.mkdir(parents=True, exist_ok=True)
    server = work.server()
    if not server.alive():
        raise fb.Failure(f"the fixture's server (pid {server.pid}) is not running")
    env = {k: v for k, v in os.environ.items()
           if k not in ("QUARVEL_CLIENT_LEGACY_DB", "QUARVEL_CLIENT_UDR_DB")}
    env.update({
        "QUARVEL_CLIENT_PORT": str(server.port),
        "QUARVEL_CLIENT_USER": CLIENT_USER,
        "QUARVEL_CLIENT_PASSWORD_FILE": str(folder / "client.password"),
        "QUARVEL_CLIENT_BAD_ARGUMENTS": str(fb.SOURCE / "tests" / "udr" / "bad-arguments.txt"),
        "QUARVEL_CLIENT_ROWS_BAD_ARGUMENTS": str(fb.SOURCE / "tests" / "udr" / "rows-bad-arguments.txt"),
        "QUARVEL_CLIENT_DEADLINE_SECONDS": str(PLAN_SECONDS - 30),
        "QUARVEL_CLIENT_NULL_PARAMETERS": work.host.null_parameters or "cast",
    })
    if work.host.has("legacy"):
        env["QUARVEL_CLIENT_LEGACY_DB"] = str(make_database(work, folder, "legacy", "legacy"))
    if work.host.has("udr"):
        env["QUARVEL_CLIENT_UDR_DB"] = str(make_database(
            work, folder, "udr", "udr", fb.SOURCE / "tests" / "udr" / "narrow.sql",
            fb.SOURCE / "tests" / "udr" / "rows-declarations.sql"))
    if "QUARVEL_CLIENT_LEGACY_DB" not in env and "QUARVEL_CLIENT_UDR_DB" not in env:
        raise fb.Failure(f"{work.host.name} runs neither the legacy interface nor UDR")
    return env


def run_plan(name, clients, rows, env, command):
    """plan.py's checks through the driver NAME, whose program is COMMAND,
    killed after PLAN_SECONDS; its report goes to this program's output.
    True when every check passed."""
    sys.stdout.flush()
    env = dict(env, QUARVEL_CLIENT_CLIENTS=str(clients), QUARVEL_CLIENT_ROWS=str(rows))
    done = subprocess.run(["timeout", "-s", "KILL", str(PLAN_SECONDS), sys.executable,
                           str(HERE / "plan.py"), name, "--"] + command, env=env)
    return done.returncode == 0


def cmd_test(work, node, clients, rows):
    """The plan through node-firebird installed in NODE (client.py
    install), CLIENTS attachments drawing ROWS fractions each at once."""
    node = pathlib.Path(node).resolve()
    if installed_version(node) != DRIVER_VERSION:
        raise fb.Failure(f"{DRIVER} {DRIVER_VERSION} is not in {node}: run client.py install {node}")
    try:
        env = prepare_client(work)
        env["QUARVEL_CLIENT_DRIVER"] = str(node / "node_modules" / DRIVER)
        database = env.get("QUARVEL_CLIENT_LEGACY_DB") or env["QUARVEL_CLIENT_UDR_DB"]
        # node-firebird 2.17.1 looks for the server's SRP public key at the
        # wrong offset when the salt it receives is shorter than 64 hex
        # digits (the server drops a leading zero digit: about one salt in
        # 16), and then every login of that user fails: refused (status 3),
        # or the driver throws while it reads the misplaced key as a number
        # ("... to a BigInt"). A new password brings a new salt; any other
        # failure ends the test. Where the host has no SRP (2.5, protocol
        # 12), the driver logs in by the legacy authentication without being
        # told, and the first login counts.
        for attempt in range(1, LOGIN_ATTEMPTS + 1):
            set_client_password(work, env["QUARVEL_CLIENT_PASSWORD_FILE"])
            done = subprocess.run(["timeout", "-s", "KILL", "30", "node", str(HERE / "node_firebird.js"),
                                   database], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, errors="replace", env=env)
            if done.returncode == 0:
                break
            if (done.returncode != 3 and "to a BigInt" not in done.stdout) or attempt == LOGIN_ATTEMPTS:
                sys.stderr.write(done.stdout)
                raise fb.Failure(f"the client cannot log in as {CLIENT_USER}")
            print(f"login {attempt} failed on the driver's salt bug; again with a new password and "
                  "so a new salt", flush=True)
        return run_plan("node", clients, rows, env, ["node", str(HERE / "node_firebird.js")])
    finally:
        drop_client_user(work)


# Each Debian driver: its program, the check that it is installed, and the
# packages that install it.
PLAN_DRIVERS = {
    "perl": (["perl", str(HERE / "dbd_firebird.pl")], ["perl", "-MDBD::Firebird", "-e", "1"],
             "Perl's DBD::Firebird is missing (scripts/deps.sh client installs libdbd-firebird-perl)"),
    "php": (["php", str(HERE / "pdo_firebird.php")],
            ["php", "-r", 'exit(in_array("firebird", PDO::getAvailableDrivers()) ? 0 : 1);'],
            "PHP's PDO_Firebird is missing (scripts/deps.sh client installs php8.2-cli php8.2-interbase)"),
}


def cmd_plan(work, name, clients, rows):
    """The plan through Perl's or PHP's driver (NAME perl or php): each is
    Debian's package over the system's libfbclient, which logs in by
    whatever the server offers (SRP, or on 2.5 the legacy authentication),
    so the first login counts. A missing driver fails with its package."""
    if name not in PLAN_DRIVERS:
        raise fb.Failure(f"no driver {name} (perl or php)")
    command, probe, missing = PLAN_DRIVERS[name]
    try:
        installed = subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        installed = False
    if not installed:
        raise fb.Failure(missing)
    try:
        env = prepare_client(work)
        set_client_password(work, env["QUARVEL_CLIENT_PASSWORD_FILE"])
        return run_plan(name, clients, rows, env, command)
    finally:
        drop_client_user(work)


if __name__ == "__main__":
    if sys.argv[1:2] == ["install"]:
        if len(sys.argv) != 3:
            sys.exit("usage: client.py install NODE")
        try:
            cmd_install(sys.argv[2])
        except fb.Failure as error:
            sys.exit(f"client.py: {error}")
    else:
        fb.main({"test": cmd_test, "plan": cmd_plan})
