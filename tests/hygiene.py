#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the tracked files of the source tree for what no compiler notices:

- every name is printable ASCII (a name with other bytes is almost always
  the trace of a program or redirect run by mistake in the tree);
- every source file (code, build and SQL files) carries the licence's SPDX
  line, "SPDX-License-Identifier: MIT", within its first three lines;
- shellcheck finds no warning or error in the shell scripts (following the
  files they source), and pyflakes nothing in the Python programs.

    hygiene.py SOURCE_DIR

Prints each fault and exits 1 when there is one."""

import os
import subprocess
import sys

SPDX = "SPDX-License-Identifier: MIT"
# What counts as a source file: by its ending, or its whole name.
SOURCE_ENDINGS = (".c", ".cpp", ".h", ".h.in", ".sh", ".py", ".js", ".cmake", ".cmake.in",
                  ".pc.in", ".sql", ".map", ".def", ".rc.in", ".cmd", ".php", ".pl")
SOURCE_NAMES = ("CMakeLists.txt", "run")


def tracked_files(source_dir):
    out = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"], check=True,
                         capture_output=True).stdout
    return [name for name in out.split(b"\0") if name]


def linter_faults(source_dir, names):
    """What shellcheck (warnings and errors) and pyflakes say of the tracked
    shell scripts and Python programs; a missing linter is a fault too, for
    scripts/deps.sh installs both."""
    shell = [n for n in names if n.endswith(".sh") or n == ".ci/run"]
    python = [n for n in names if n.endswith(".py")]
    faults = []
    for tool, files in ((["shellcheck", "-x", "-S", "warning", "-f", "gcc"], shell),
                        (["pyflakes3"], python)):
        if not files:
            continue
        try:
            run = subprocess.run(tool + files, cwd=source_dir, capture_output=True, text=True)
        except FileNotFoundError:
            faults.append(f"{tool[0]} is missing (scripts/deps.sh build installs it)")
            continue
        if run.returncode != 0:
            report = (run.stdout + run.stderr).strip() or f"exit status {run.returncode}"
            faults.append(f"{' '.join(tool[:3])}:\n{report}")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source_dir = sys.argv[1]
    faults = []
    names = tracked_files(source_dir)
    for raw in names:
        if any(byte < 0x20 or byte > 0x7E for byte in raw):
            faults.append(f"a tracked file's name is not printable ASCII: {raw!r}")
            continue
        name = raw.decode("ascii")
        base = os.path.basename(name)
        if not (name.endswith(SOURCE_ENDINGS) or base in SOURCE_NAMES):
            continue
        with open(os.path.join(source_dir, name), encoding="utf-8", errors="replace") as f:
            head = [f.readline() for _ in range(3)]
        if not any(SPDX in line for line in head):
            faults.append(f"{name}: no '{SPDX}' in its first three lines")
    faults += linter_faults(source_dir, [n.decode("ascii", "replace") for n in names])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(names)} tracked files: names printable ASCII, every source file licensed, "
          "shellcheck and pyflakes clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
