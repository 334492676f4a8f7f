#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows zip (cmake/WindowsPackage.cmake):

  zip-test.py contents ZIP DLL [UDR_DLL]
      the zip holds exactly the layout of a Firebird installation that the
      source tree gives (UDF\\quarvel.dll, plugins\\udr\\quarvel_udr.dll
      where built, sql\\*.sql, doc\\quarvel\\ with README, CHANGELOG,
      LICENSE and docs\\, install.cmd), the modules byte for byte as built,
      and install.cmd with the Windows line ends cmd.exe reads.
  zip-test.py install WORK ZIP
      as a DBA installs it, on a fresh copy of the Windows tree of the wine
      host whose work folder is WORK (tools/firebird; its embedded root set
      up, whose lock folder the copy shares), in a folder named "Program
      Files (x86)": the zip unpacked in a folder of its own, its
      install.cmd run under Wine's cmd with the tree's folder, which must
      then hold the files and allow the UDF folder in firebird.conf; a
      second run changes firebird.conf no further. Then the tree as
      installed, with no setting of the tests' own, gives the known
      answers (installed.cases) through each module, declared by the
      installed scripts.
"""
import filecmp
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tools" / "firebird"))
import harness as fb  # noqa: E402

UDF_ACCESS = re.compile(r"\s*UdfAccess\s*=")


class Refused(Exception):
    """The zip or its installation is not as it must be; the message says
    how."""


def unpack(zip_path, folder):
    """Unpacks ZIP_PATH into FOLDER, as a user's unzip would."""
    try:
        with zipfile.ZipFile(zip_path) as archive:
            archive.extractall(folder)
    except (OSError, zipfile.BadZipFile) as error:
        raise Refused(f"cannot unpack {zip_path}: {error}")


def same(a, b, message):
    """Fails with MESSAGE unless the files A and B hold the same bytes."""
    if not (pathlib.Path(a).is_file() and pathlib.Path(b).is_file()
            and filecmp.cmp(a, b, shallow=False)):
        raise Refused(message)


def cmd_contents(zip_path, dll, udr=None):
    """The zip's files against the layout the source tree gives, and its
    modules, scripts and licence against the built and committed ones."""
    want = ["UDF/quarvel.dll", "install.cmd"]
    if udr:
        want.append("plugins/udr/quarvel_udr.dll")
    want += [f"sql/{f.name}" for f in (SOURCE / "sql").glob("*.sql")]
    want += [f"doc/quarvel/{f}" for f in ("README.md", "CHANGELOG.md", "LICENSE")]
    want += [f"doc/quarvel/docs/{f.name}" for pattern in ("*.md", "*.png")
             for f in (SOURCE / "docs").glob(pattern)]
    want.sort()
    with tempfile.TemporaryDirectory(prefix="quarvel-zip-") as folder:
        out = pathlib.Path(folder)
        unpack(zip_path, out)
        got = sorted(str(f.relative_to(out)) for f in out.rglob("*") if f.is_file())
        if got != want:
            for name in sorted(set(want) - set(got)):
                print(f"< {name}", file=sys.stderr)
            for name in sorted(set(got) - set(want)):
                print(f"> {name}", file=sys.stderr)
            raise Refused("the zip's files (>) are not the layout wanted (<)")
        same(dll, out / "UDF" / "quarvel.dll", "UDF/quarvel.dll is not the built module")
        if udr:
            same(udr, out / "plugins" / "udr" / "quarvel_udr.dll",
                 "plugins/udr/quarvel_udr.dll is not the built module")
        same(SOURCE / "sql" / "quarvel-udr.sql", out / "sql" / "quarvel-udr.sql", "sql/ is not the source tree's")
        same(SOURCE / "LICENSE", out / "doc" / "quarvel" / "LICENSE", "the licence is not LICENSE")
        lines = (out / "install.cmd").read_bytes().split(b"\n")
        if lines[-1] == b"":
            lines.pop()
        if any(not line.endswith(b"\r") for line in lines):
            raise Refused("install.cmd has lines without a carriage return")
    print(f"ok   {len(got)} files in the layout of a Firebird installation, the modules as built")
    return True


def win(path):
    """This machine's absolute PATH as Wine names it (drive Z:)."""
    return "Z:" + str(path).replace("/", "\\")


def cmd_install(work, zip_path):
    """The zip installed by its install.cmd into a fresh copy of the wine
    host WORK's tree, then the known answers through both modules there."""
    if work.host.kind != "wine":
        raise fb.Failure(f"{work.host.name} is no Windows host")
    folder = work.path / "zip-install"
    shutil.rmtree(folder, ignore_errors=True)
    # The tree below a folder named as the one for 32-bit programs on 64-bit
    # Windows: blanks and parentheses in the path install.cmd is given.
    programs = folder / "Program Files (x86)"
    unpacked = folder / "zip"
    tree = programs / "firebird"
    programs.mkdir(parents=True)
    unpacked.mkdir()
    if subprocess.run(["tar", "-xJf", work.archive, "-C", str(programs)]).returncode != 0:
        raise fb.Failure(f"cannot unpack {work.archive}")
    if not (tree / "firebird.conf").is_file():
        raise fb.Failure(f"{work.archive} has no firebird/firebird.conf")
    unpack(zip_path, unpacked)

    def run_install():
        done = subprocess.run(["timeout", "-s", "KILL", str(fb.TIMEOUT)] + work.wrap(tree)
                              + ["cmd", "/c", win(unpacked / "install.cmd"), win(tree)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def udf_lines():
        text = (tree / "firebird.conf").read_bytes().decode("utf-8", "replace").replace("\r", "")
        return [line for line in text.split("\n") if UDF_ACCESS.match(line)]

    status, out = run_install()
    if status != 0:
        raise fb.Failure(f"install.cmd failed: {out}")
    print(out.replace("\r", ""), end="" if out.endswith("\n") else "\n")
    same(unpacked / "UDF" / "quarvel.dll", tree / "UDF" / "quarvel.dll", "UDF\\quarvel.dll was not copied")
    same(unpacked / "plugins" / "udr" / "quarvel_udr.dll", tree / "plugins" / "udr" / "quarvel_udr.dll",
         "plugins\\udr\\quarvel_udr.dll was not copied")
    same(unpacked / "sql" / "quarvel-convert.sql", tree / "sql" / "quarvel-convert.sql", "sql\\ was not copied")
    report = fb.Report()
    report.check("firebird.conf allows the UDF folder", "UdfAccess = Restrict UDF", "\n".join(udf_lines()))
    status, out = run_install()
    if status != 0:
        raise fb.Failure(f"install.cmd failed the second time: {out}")
    report.check("a second run adds no other UdfAccess line", 1, len(udf_lines()))

    # The tree as installed: its own firebird.conf and plugins.conf. Its
    # lock folder is that of the host's embedded root: a Windows engine
    # names the memory it maps there after the file alone, so two engines
    # of one version with two lock folders at once, in one Wine prefix as
    # on one Windows machine, refuse each other ("Wrong file for memory
    # mapping"). Every isql runs the tree's own programs on its settings.
    installed = work.on_root(tree, work.embedded.lock)
    ok = bool(report)
    for interface, script in (("udr", "quarvel-udr.sql"), ("legacy", "quarvel-udf.sql")):
        database = folder / f"{interface}.fdb"
        installed.create_database(database)
        try:
            installed.declare(database, tree / "sql" / script)
        except fb.Failure as error:
            raise fb.Failure(f"the installed {script} failed: {error}")
        print(f"-- known answers through the installed {interface} module", flush=True)
        ok = fb.run_cases(installed.runner(database=database), work.generated / "installed.cases") and ok
    return ok


def main():
    """contents needs no work folder; install goes through fb.main."""
    args = sys.argv[1:]
    try:
        if args[:1] == ["contents"]:
            if not 3 <= len(args) <= 4:
                sys.exit("usage: zip-test.py contents ZIP DLL [UDR_DLL]")
            cmd_contents(*args[1:])
        else:
            fb.main({"install": cmd_install})
    except Refused as error:
        sys.exit(f"zip-test: {error}")


if __name__ == "__main__":
    main()
