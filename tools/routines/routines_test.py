#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What routines.py promises, on a copy of the tree in a temporary folder:
a one-character change to a routine's declaration in the catalogue reaches
every file that declares that routine and no other, and `check` fails on a
hand edit of generated text but not on the prose around it.

    python3 tools/routines/routines_test.py
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import routines  # noqa: E402

# The files that declare a routine (with its arguments), whatever it is.
DECLARING = {"sql/quarvel-udr.sql", "sql/quarvel-convert.sql", routines.HEADER}


class Tree:
    """A copy of the files routines.py reads and writes."""

    def __init__(self, folder):
        self.root = folder
        for rel in routines.TAGGED + [routines.HEADER, routines.CATALOGUE, routines.ROWS_H]:
            os.makedirs(os.path.dirname(os.path.join(folder, rel)), exist_ok=True)
            shutil.copyfile(os.path.join(routines.ROOT, rel), os.path.join(folder, rel))

    def read(self, rel):
        with open(os.path.join(self.root, rel), encoding="utf-8", newline="") as f:
            return f.read()

    def write_file(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def snapshot(self):
        return {rel: self.read(rel) for rel in routines.TAGGED + [routines.HEADER]}

    def run(self, command):
        return subprocess.run([sys.executable, os.path.join(HERE, "routines.py"), command,
                               self.root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True)


class OneCharacterChange(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quarvel-routines-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.tree = Tree(self.folder)
        self.catalogue = self.tree.read(routines.CATALOGUE)
        # What the catalogue gives as it is (routine_catalogue checks that
        # this is what is committed).
        self.assertEqual(self.tree.run("write").returncode, 0)
        self.before = self.tree.snapshot()

    def change(self, name, old, new):
        """The catalogue with old replaced by new in routine name's block."""
        start = self.catalogue.index("routine: %s\n" % name)
        end = self.catalogue.find("\n\n", start)
        end = len(self.catalogue) if end < 0 else end
        block = self.catalogue[start:end]
        self.assertIn(old, block)
        return self.catalogue[:start] + block.replace(old, new, 1) + self.catalogue[end:]

    def written(self, catalogue):
        self.tree.write_file(routines.CATALOGUE, catalogue)
        result = self.tree.run("write")
        self.assertEqual(result.returncode, 0, result.stdout)
        after = self.tree.snapshot()
        self.tree.write_file(routines.CATALOGUE, self.catalogue)
        self.assertEqual(self.tree.run("write").returncode, 0)
        self.assertEqual(self.tree.snapshot(), self.before, "write did not restore the files")
        return {rel for rel in after if after[rel] != self.before[rel]}, after

    def test_an_argument_reaches_every_declaration_of_its_routine(self):
        for r in routines.read_catalogue(os.path.join(self.folder, routines.CATALOGUE)):
            if not r.arguments:
                continue
            with self.subTest(r.name):
                name = r.arguments[-1][0]
                changed, after = self.written(self.change(
                    r.name, "%s %s" % (name, r.arguments[-1][1]),
                    "%sx %s" % (name, r.arguments[-1][1])))
                # The test files declare variants of the routine under their own tags.
                variants = {rel for rel in routines.TAGGED
                            if re.search(r"\[routines: \w+ = %s RETURNS " % r.name,
                                         self.before[rel])}
                self.assertEqual(changed, DECLARING | variants)
                for rel in changed:
                    self.assertIn(name + "x", after[rel], rel)

    def test_a_name_reaches_every_file_that_names_it(self):
        # InitRandom has no argument to change; its name is in the lists too.
        changed, after = self.written(self.change("InitRandom", "routine: InitRandom",
                                                  "routine: InitRandon"))
        self.assertEqual(changed, DECLARING | {"sql/quarvel-udr-drop.sql", "tests/udr/udr.py"})
        for rel in changed:
            self.assertRegex(after[rel], "INITRANDON|InitRandon", rel)

    def test_a_column_type_reaches_the_two_scripts_that_declare_it(self):
        changed, _ = self.written(self.change(
            "RandomRowsE", "VARCHAR(255) CHARACTER SET NONE", "VARCHAR(256) CHARACTER SET NONE"))
        self.assertEqual(changed, {"sql/quarvel-udr.sql", "sql/quarvel-convert.sql"})


class Check(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quarvel-routines-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.tree = Tree(self.folder)
        self.assertEqual(self.tree.run("write").returncode, 0)

    def edit(self, rel, old, new):
        text = self.tree.read(rel)
        self.assertIn(old, text)
        self.tree.write_file(rel, text.replace(old, new, 1))

    def test_a_hand_edit_of_generated_text_fails_and_says_how_to_write_it(self):
        cases = [
            ("sql/quarvel-udr.sql", "RETURNS DOUBLE PRECISION DETERMINISTIC",
             "RETURNS DOUBLE PRECISION"),
            ("sql/quarvel-convert.sql", "str VARCHAR(255) CHARACTER SET NONE)'",
             "str VARCHAR(25) CHARACTER SET NONE)'"),
            ("sql/quarvel-udr-drop.sql", "'SEEDEDROWSE')", "'SEEDEDROWSE', 'OTHER')"),
            ("tests/udr/udr.py", '"RANDOMSTRE")', '"RANDOMSTR")'),
            ("tests/udr/narrow.sql", "RETURNS VARCHAR(10) CHARACTER SET ASCII",
             "RETURNS VARCHAR(11) CHARACTER SET ASCII"),
            (routines.HEADER, "(FB_BIGINT, n)", "(FB_INTEGER, n)"),
        ]
        for rel, old, new in cases:
            with self.subTest(rel):
                original = self.tree.read(rel)
                self.edit(rel, old, new)
                result = self.tree.run("check")
                self.tree.write_file(rel, original)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("+++ %s (from the catalogue)" % rel, result.stdout)
                self.assertIn("python3 tools/routines/routines.py write", result.stdout)

    def test_a_tag_taken_away_fails(self):
        self.edit("sql/quarvel-udr-drop.sql", "[routines: procedure-names]", "")
        result = self.tree.run("check")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("it must hold function-names, procedure-names", result.stdout)

    def test_prose_around_the_generated_text_is_the_files_own(self):
        self.edit("sql/quarvel-udr.sql", "Run it on the database", "Run it on a database")
        self.edit("tests/udr/narrow.sql", "-- 40 bytes in the message", "-- Forty bytes in the message")
        result = self.tree.run("check")
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_catalogue_fault_is_named(self):
        catalogue = self.tree.read(routines.CATALOGUE)
        for old, new, message in [
            ("kind: procedure", "kind: table", "neither function nor procedure"),
            ("arguments: seed INTEGER, n BIGINT", "arguments: seed INTEGER, n", "not 'name TYPE'"),
            ("routine: SeededRowsE", "routine: SeededRows", "declared twice"),
        ]:
            with self.subTest(message):
                self.tree.write_file(routines.CATALOGUE, catalogue.replace(old, new, 1))
                result = self.tree.run("check")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)
        self.tree.write_file(routines.CATALOGUE, catalogue)


if __name__ == "__main__":
    unittest.main()
