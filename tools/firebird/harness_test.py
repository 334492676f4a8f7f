#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Unit tests of harness.py's pure parts: the hosts.conf reader and its
CMake include, isql output cut into values, the case and refusal tables,
and the engine root's configuration. No engine runs here; the Firebird
tests exercise the rest on every host."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as fb  # noqa: E402

# isql 3.0's output of two selects, copied from a run: a number, a value
# with two inner blanks, a NULL and a string; then a row of a multi-byte
# character, which isql pads by characters, not bytes.
HEADED = """
           A B                 C CONSTANT          
============ ====== ============ ================= 
           1 x  y         <null> long string value 


                               
======================= ====== 
      2.500000000000000 \u00e9      
      3.000000000000000 ab     

"""


class HostsFile(unittest.TestCase):
    def test_comments_blanks_and_values(self):
        hosts = fb.parse_hosts("# top\n[a]\n  # indented comment\nkind =  tree  \n"
                               "server.super = bin/firebird -d\n\n[b]\nkind=system\nservers =\n")
        self.assertEqual(list(hosts), ["a", "b"])
        self.assertEqual(hosts["a"].kind, "tree")
        self.assertEqual(hosts["a"].words("server.super"), ["bin/firebird", "-d"])
        self.assertEqual(hosts["b"].servers, [])
        self.assertEqual(hosts["b"].default_mode, "")
        self.assertFalse(hosts["b"].has("server"))

    def test_errors_name_the_line(self):
        for text, line in (("[a]\nkind tree\n", 2), ("kind = x\n", 1), ("[a]\n[a]\n", 2)):
            with self.subTest(text=text):
                with self.assertRaisesRegex(fb.Failure, rf"hosts.conf:{line}:"):
                    fb.parse_hosts(text, "hosts.conf")

    def test_the_real_file(self):
        kinds = {"system", "chroot", "tree", "qemu", "wine"}
        for host in fb.hosts().values():
            with self.subTest(host=host.name):
                self.assertIn(host.kind, kinds)
                self.assertTrue(set(host.interfaces) <= set(fb.INTERFACES) and host.interfaces)
                self.assertTrue(set(host.servers) <= set(fb.MODES))
                for mode in host.servers:
                    self.assertTrue(host.get(f"server.{mode}"), f"{host.name} names no {mode} program")

    def test_cmake_include_quotes_values(self):
        text = fb.cmake_include('[x]\nkind = system\nodd = a "b" $c \\d\n')
        self.assertIn('QUARVEL_FB_DESCRIBED "x"', text)
        self.assertIn('QUARVEL_FB_x_odd "a \\"b\\" \\$c \\\\d"', text)


class Output(unittest.TestCase):
    def test_fields_cut_at_the_column_widths(self):
        self.assertEqual(fb.fields(HEADED), ["1", "x  y", "<null>", "long string value",
                                             "2.500000000000000", "\u00e9", "3.000000000000000", "ab"])

    def test_lines_outside_a_heading_are_values(self):
        self.assertEqual(fb.fields("\n   17 \n  a  b\n"), ["17", "a  b"])
        self.assertEqual(fb.values("  0\n\n 3  \n"), ["0", "3"])

    def test_dsn_and_literals(self):
        self.assertTrue(fb.is_dsn("127.0.0.1/3050:/tmp/x.fdb"))
        self.assertTrue(fb.is_dsn("inet://127.0.0.1:3050//tmp/x.fdb"))
        self.assertFalse(fb.is_dsn("/tmp/a:b/x.fdb"))
        self.assertEqual(fb.sql_string("it's"), "'it''s'")


class Tables(unittest.TestCase):
    """The case and refusal runners against canned isql output."""

    def table(self, text):
        file = Path(self.tmp.name) / "cases.txt"
        file.write_text(text)
        return file

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.sink = open(Path(self.tmp.name) / "out.txt", "w")

    def tearDown(self):
        self.sink.close()
        self.tmp.cleanup()

    def run_table(self, text, stdout, stderr=""):
        seen = []

        def runner(sql, args=()):
            seen.append(sql)
            return fb.Result(0, stdout, stderr)

        report = fb.Report(self.sink)
        return fb.run_cases(runner, self.table(text), report), report, seen

    def test_exact_comparison(self):
        cases = [("=> 1 x  y <null> long string value 2.500000000000000 \u00e9 3.000000000000000 ab", True),
                 ("=> 1 x y <null> long string value 2.500000000000000 \u00e9 3.000000000000000 ab", False),
                 ("~> 1 x y <null> long string  value 2.500000000000000 \u00e9 3.000000000000000 ab", True),
                 ("=> 1 x  y <null> long string value 2.500000000000000 \u00e9 3.000000000000000 ab ", False)]
        for line, want in cases:
            with self.subTest(line=line):
                ok, report, seen = self.run_table(f"# c\n[one]\nselect 1;\n{line}\n", HEADED)
                self.assertEqual(ok, want)
                self.assertEqual(seen, ["select 1;\n"])

    def test_errors_count_as_values(self):
        ok, report, _ = self.run_table("[e]\nselect 1;\n=> 7\n", "7\n", "Statement failed\n")
        self.assertFalse(ok)

    def test_a_table_without_cases_fails(self):
        ok, report, _ = self.run_table("# nothing\n", "")
        self.assertFalse(ok)

    def test_refusals(self):
        def runner(stdout, stderr):
            return lambda sql, args=(): fb.Result(1, stdout, stderr)

        file = self.table("# c\nRandomStr(-1, 5) | min_length is negative\n")
        query = "select %s from rdb$database"
        for stdout, stderr, want in (("0\n0\n", "Statement failed\nmin_length is negative\n", True),
                                     ("0\n3\n", "min_length is negative\n", False),
                                     ("0\n0\n", "min_length is negative; more\n", False)):
            with self.subTest(stdout=stdout, stderr=stderr):
                self.assertEqual(fb.run_refusals(runner(stdout, stderr), query, file, fb.Report(self.sink)), want)
        with self.assertRaisesRegex(fb.Failure, r"cases.txt:2: no "):
            fb.run_refusals(runner("0\n0\n", ""), query, self.table("# c\nRandomStr(-1, 5) min_length\n"),
                            fb.Report(self.sink))


class EngineRoot(unittest.TestCase):
    def test_settings_replace_the_models(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            tree = tmp / "tree"
            tree.mkdir()
            (tree / "firebird.conf").write_text("#UdfAccess = None\n  udfaccess = Full\nRemoteBindAddress=1.2.3.4\n"
                                                "ServerMode = Super\n")
            (tree / "plugins.conf").write_text("Plugin = UDR {\n  path = $(dir_plugins)/udr\n}\n")
            fb.write_root(tree, tmp / "leg", tmp / "udr", ["ServerMode=Classic", "ServerMode=SuperClassic"],
                          tree=True, windows=True)
            conf = (tree / "firebird.conf").read_text().splitlines()
            active = [line for line in conf if line and not line.startswith("#")]
            self.assertEqual(active, [f"UdfAccess = Restrict Z:{str(tmp / 'leg').replace('/', chr(92))}",
                                      "RemoteBindAddress = 127.0.0.1", "ServerMode = Classic",
                                      "ServerMode = SuperClassic"])
            self.assertIn(f"  path = Z:{str(tmp / 'udr').replace('/', chr(92))}",
                          (tree / "plugins.conf").read_text().splitlines())
            for bad in ("ServerMode=Super\nUdfAccess=Full", "1x=2", "novalue"):
                with self.subTest(bad=bad):
                    with self.assertRaises(fb.Failure):
                        fb.write_root(tree, settings=[bad], tree=True)


if __name__ == "__main__":
    unittest.main()
