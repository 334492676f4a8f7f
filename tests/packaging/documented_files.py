#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares the files of a Debian package with the table of installed files
in docs/packaging.md, so that the page a user reads lists every file the
package installs, and nothing it does not.

    documented_files.py DOC PACKAGE.deb

The table is the one headed "| Installed file | For |". Its first column
holds paths in backticks, separated by commas: an absolute path, or a name
relative to the folder of the last absolute path in the same cell; a path
ending in "/" stands for everything below that folder, "*" is a wildcard,
and <multiarch> and <version> stand for any one folder name. Exits 1 with
what differs, 0 when both lists agree."""

import fnmatch
import re
import subprocess
import sys

HEADER = "| Installed file | For |"


def documented_patterns(doc_path):
    """The table's paths as fnmatch patterns, in the order written."""
    lines = open(doc_path, encoding="utf-8").read().splitlines()
    try:
        start = lines.index(HEADER) + 2  # past the header and its rule
    except ValueError:
        sys.exit(f"{doc_path}: no table headed '{HEADER}'")
    patterns = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        cell = line.split("|")[1]
        base = None
        for path in re.findall(r"`([^`]+)`", cell):
            if not path.startswith("/"):
                if base is None:
                    sys.exit(f"{doc_path}: '{path}' comes before any absolute path in: {line}")
                path = base + "/" + path
            else:
                base = path.rstrip("/") if path.endswith("/") else path.rsplit("/", 1)[0]
            path = path.replace("<multiarch>", "[!/]*").replace("<version>", "[!/]*")
            patterns.append(path + "*" if path.endswith("/") else path)
    if not patterns:
        sys.exit(f"{doc_path}: the table '{HEADER}' lists no path")
    return patterns


def package_files(deb_path):
    """The regular files and links the package installs, as absolute paths."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb_path], check=True,
                         capture_output=True).stdout
    listing = subprocess.run(["tar", "-tv"], input=tar, check=True,
                             capture_output=True).stdout.decode()
    files = []
    for entry in listing.splitlines():
        if entry.startswith("d"):
            continue
        name = entry.split(None, 5)[5].split(" -> ")[0]
        files.append(name[1:] if name.startswith("./") else name)
    return files


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    patterns = documented_patterns(sys.argv[1])
    files = package_files(sys.argv[2])
    undocumented = [f for f in files if not any(fnmatch.fnmatchcase(f, p) for p in patterns)]
    absent = [p for p in patterns if not any(fnmatch.fnmatchcase(f, p) for f in files)]
    for f in undocumented:
        print(f"installed but not in {sys.argv[1]}: {f}")
    for p in absent:
        print(f"in {sys.argv[1]} but not installed: {p}")
    if undocumented or absent:
        return 1
    print(f"{len(files)} installed files, all in the {len(patterns)} paths of {sys.argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
