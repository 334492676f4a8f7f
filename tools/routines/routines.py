#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes what the routine catalogue (routines.txt beside this file) gives.

    python3 tools/routines/routines.py check [ROOT]   # exit 1 and a diff where a file differs
    python3 tools/routines/routines.py write [ROOT]   # rewrite the generated text in place

ROOT is the source tree (default: the one this file is in).

The SQL scripts and test files stay plain files that users read and run;
the text this program owns sits between a line tagged `[routines: KEY]`
and one tagged `[end routines]`, whatever comment leads them (--, #, //).
A tag `[routines: NAME = BASE RETURNS TYPE]` in a test file owns the one
declaration after it (up to its line ending in ^): BASE's arguments and
entry point under the name NAME, with another result. src/udr/routines.h
is generated whole. Python 3 standard library only.
"""

import difflib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CATALOGUE = "tools/routines/routines.txt"
ROWS_H = "src/random/rows.h"
HEADER = "src/udr/routines.h"
# The files whose tagged text comes from the catalogue, with the blocks each
# must hold, so that a tag taken away (leaving its text to hand edits) fails
# the check too.
BLOCKS = {
    "sql/quarvel-udr.sql": ["legacy-names", "declarations"],
    "sql/quarvel-udr-drop.sql": ["function-names", "procedure-names"],
    "sql/quarvel-convert.sql": ["legacy-argument-counts", "legacy-argument-names",
                                "legacy-entries", "legacy-entries", "conversion-declarations"],
    "tests/udr/udr.py": ["legacy-names-python"],
    "tests/udr/narrow.sql": [],
    "tests/udr/rows-declarations.sql": [],
}
TAGGED = list(BLOCKS)
KEYS = ("routine", "kind", "interfaces", "arguments", "returns", "deterministic", "dialect",
        "note", "heading", "description")
# The message field each fixed-size SQL type is passed in (Firebird's Message.h).
MESSAGE_TYPES = {
    "SMALLINT": "FB_SMALLINT",
    "INTEGER": "FB_INTEGER",
    "BIGINT": "FB_BIGINT",
    "DOUBLE PRECISION": "FB_DOUBLE",
    "BOOLEAN": "FB_BOOLEAN",
}


class CatalogueError(Exception):
    pass


def split_fields(text):
    """'a INTEGER, b VARCHAR(10)' -> [('a', 'INTEGER'), ('b', 'VARCHAR(10)')]:
    commas inside parentheses do not split."""
    fields, depth, start = [], 0, 0
    text = text.strip()
    if not text:
        return fields
    for i, c in enumerate(text + ","):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            part = text[start:i].strip()
            name, _, sql_type = part.partition(" ")
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) or not sql_type.strip():
                raise CatalogueError("not 'name TYPE': %r" % part)
            fields.append((name, " ".join(sql_type.split())))
            start = i + 1
    return fields


class Routine:
    def __init__(self, values, line):
        for key in ("routine", "kind", "interfaces", "returns", "description"):
            if not values.get(key):
                raise CatalogueError("line %d: the routine has no %s" % (line, key))
        self.name = values["routine"]
        self.kind = values["kind"]
        if self.kind not in ("function", "procedure"):
            raise CatalogueError("line %d: kind %r is neither function nor procedure"
                                 % (line, self.kind))
        self.interfaces = values["interfaces"].split()
        if "udr" not in self.interfaces or not set(self.interfaces) <= {"legacy", "udr"}:
            raise CatalogueError("line %d: interfaces must be 'udr' or 'legacy udr'" % line)
        self.legacy = "legacy" in self.interfaces
        self.arguments = split_fields(values.get("arguments", ""))
        returns = values["returns"]
        if self.kind == "procedure":
            if not (returns.startswith("(") and returns.endswith(")")):
                raise CatalogueError("line %d: a procedure returns (name TYPE, ...)" % line)
            self.columns = split_fields(returns[1:-1])
            self.result = None
        else:
            self.columns = None
            self.result = returns
        self.deterministic = values.get("deterministic", "") == "yes"
        self.dialect_aware = values.get("dialect", "") == "bigint as double"
        if values.get("dialect", "bigint as double") != "bigint as double":
            raise CatalogueError("line %d: dialect can only be 'bigint as double'" % line)
        self.note = values["note"].split("\n") if values.get("note") else []
        heading = values.get("heading")
        self.heading = None if heading is None else [] if heading == "none" else heading.split("\n")
        description = values["description"]
        self.description = [] if description == "none" else description.split("\n")

    @property
    def entry(self):
        return "quarvel_udr!" + self.name


def read_catalogue(path):
    """The routines of the catalogue, in its order."""
    routines, values, key, start = [], {}, None, 0
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines + [""], 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            if values:
                routines.append(Routine(values, start))
            values, key = {}, None
            continue
        if line.startswith("  ") and key is not None:
            values[key] += "\n" + line[2:]
            continue
        key, sep, value = line.partition(":")
        if not sep or key not in KEYS:
            raise CatalogueError("%s:%d: not 'key: value' with a known key: %r"
                                 % (path, number, line))
        if key in values:
            raise CatalogueError("%s:%d: %s given twice" % (path, number, key))
        if not values:
            start = number
        values[key] = value.strip()
    names = [r.name.upper() for r in routines]
    for name in names:
        if names.count(name) > 1:
            raise CatalogueError("%s: the routine %s is declared twice" % (path, name))
    return routines


def skip_limit_text(path):
    """'B / (W + the longest string)' from rows.h's kSkipBudget and
    kSkipRowWeight, the text SQL users read for the seeded rows' limit."""
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def constant(name):
        m = re.search(r"constexpr\s+uint64_t\s+%s\s*=\s*([^;]+);" % name, text)
        if not m:
            raise CatalogueError("%s: no constexpr uint64_t %s" % (path, name))
        expr = m.group(1).strip()
        m2 = re.fullmatch(r"(?:uint64_t\{(\d+)\}|(\d+))(?:\s*<<\s*(\d+))?", expr)
        if not m2:
            raise CatalogueError("%s: cannot read %s = %s" % (path, name, expr))
        value = int(m2.group(1) or m2.group(2))
        return value << int(m2.group(3) or 0)

    return "%d / (%d + the longest string)" % (constant("kSkipBudget"),
                                              constant("kSkipRowWeight"))


def wrap(first, items, last, indent, width):
    """first + items joined by ', ' + last, broken after a comma before
    width, the lines after the first starting with indent."""
    lines, line, fresh = [], first, True
    for i, item in enumerate(items):
        piece = item + ("," if i < len(items) - 1 else last)
        if fresh:
            line += piece
        elif len(line) + 1 + len(piece) <= width:
            line += " " + piece
        else:
            lines.append(line)
            line = indent + piece
        fresh = False
    if not items:
        line += last
    lines.append(line)
    return lines


def without_charset(sql_type):
    return re.sub(r" CHARACTER SET \S+", "", sql_type)


def signature_lines(routine, name, result, create, width=80):
    """The CREATE statement of routine under name with result (a function's
    type, or a procedure's column list)."""
    args = ["%s %s" % a for a in routine.arguments]
    lines = wrap("%s %s %s(" % (create, routine.kind.upper(), name), args, ")", "    ", width)
    if routine.kind == "procedure":
        lines += wrap("  RETURNS (", ["%s %s" % c for c in result], ")", "    ", width)
    else:
        lines.append("  RETURNS " + result + (" DETERMINISTIC" if routine.deterministic else ""))
    lines += ["  EXTERNAL NAME '%s'" % routine.entry, "  ENGINE UDR^"]
    return lines


def comment_lines(r, skip_limit):
    """The comment above r's declaration in sql/quarvel-udr.sql, without its
    note."""
    out = []
    if r.heading is not None:
        out += ["-- " + line for line in r.heading]
    elif r.kind == "function":
        out.append("-- %s(%s) RETURNS %s" % (
            r.name, ", ".join("%s %s" % a for a in r.arguments), without_charset(r.result)))
    else:
        out.append("-- %s(%s)" % (r.name, ", ".join(a[0] for a in r.arguments)))
        out.append("--   RETURNS (%s)" % ", ".join(
            "%s %s" % (c[0].upper(), without_charset(c[1])) for c in r.columns))
    return out + ["-- " + line.replace("{skip_limit}", skip_limit) for line in r.description]


def note_lines(r):
    out = ["-- " + line if line else "--" for line in r.note]
    return out + (["--"] if len(r.note) > 1 else [])


def dialect_statement(r):
    """r's declaration as an EXECUTE STATEMENT inside the dialect block,
    each BIGINT the block's variable big."""
    lines = signature_lines(r, r.name, r.result or r.columns, "CREATE OR ALTER")
    lines[-1] = lines[-1][:-1]
    text = "\n".join(line.replace("'", "''") for line in lines).replace("BIGINT", "' || big || '")
    out = ("EXECUTE STATEMENT '" + text + "';").split("\n")
    return ["  " + out[0]] + ["    " + line for line in out[1:]]


def declarations(routines, skip_limit):
    """sql/quarvel-udr.sql's declarations, each under its comment and after
    an empty line."""
    out, i = [], 0
    while i < len(routines):
        r = routines[i]
        out.append("")
        if not r.dialect_aware:
            out += note_lines(r)
            out += comment_lines(r, skip_limit)
            out += signature_lines(r, r.name, r.result or r.columns, "CREATE OR ALTER")
            i += 1
            continue
        # A dialect-1 database has no BIGINT: the routines declared with
        # "dialect: bigint as double" (consecutive ones in one block) get
        # DOUBLE PRECISION there. The first one's note comes before the block.
        out += ["-- " + line if line else "--" for line in r.note]
        out += ["EXECUTE BLOCK AS", "  DECLARE big VARCHAR(20) = 'BIGINT';", "BEGIN",
                "  IF ((SELECT MON$SQL_DIALECT FROM MON$DATABASE) = 1) THEN",
                "    big = 'DOUBLE PRECISION';"]
        while i < len(routines) and routines[i].dialect_aware:
            out.append("")
            if routines[i] is not r:
                out += ["  " + line for line in note_lines(routines[i])]
            out += ["  " + line for line in comment_lines(routines[i], skip_limit)]
            out += dialect_statement(routines[i])
            i += 1
        out.append("END^")
    return out


def quoted(names):
    return ["'%s'" % n for n in names]


def conversion_declarations(routines, indent):
    """The rows of quarvel-convert.sql's query of the routines the legacy
    set lacks: kind, name, entry and the signature after the name."""
    out = []
    for i, r in enumerate(x for x in routines if not x.legacy):
        args = "(%s)" % ", ".join("%s %s" % a for a in r.arguments)
        if r.kind == "procedure":
            signature = "%s RETURNS (%s)" % (args, ", ".join("%s %s" % c for c in r.columns))
        else:
            signature = "%s RETURNS %s%s" % (args, r.result,
                                              " DETERMINISTIC" if r.deterministic else "")
        if i:
            out.append(indent + "UNION ALL")
            out.append(indent + "SELECT '%s', '%s', '%s'," % (r.kind.upper(), r.name.upper(),
                                                              r.name))
        else:
            out.append(indent + "SELECT '%s' AS kind, '%s' AS name, '%s' AS entry," % (
                r.kind.upper(), r.name.upper(), r.name))
        # The signature as string literals of at most 80 characters, each
        # ending after a comma or before RETURNS.
        pieces = [""]
        for token in re.split(r"(?<=, )|(?=RETURNS )", signature):
            if pieces[-1] and len(pieces[-1]) + len(token) > 80:
                pieces.append("")
            pieces[-1] += token
        tail = (" AS signature" if i == 0 else "") + " FROM RDB$DATABASE"
        for k, p in enumerate(pieces):
            literal = "'%s'" % p.replace("'", "''")
            out.append(indent + "  " + literal + (" ||" if k < len(pieces) - 1 else tail))
    return out


def block(key, indent, routines, skip_limit):
    """The lines of the tagged block key, whose tag line has indent."""
    legacy = [r for r in routines if r.legacy]
    # The blocks that are one IN (...) list of names.
    name_lists = {
        "legacy-names": [r.name.upper() for r in legacy],
        "legacy-entries": [r.name for r in legacy],
        "function-names": [r.name.upper() for r in routines if r.kind == "function"],
        "procedure-names": [r.name.upper() for r in routines if r.kind == "procedure"],
    }
    if key == "declarations":
        return declarations(routines, skip_limit)
    if key in name_lists:
        return wrap(indent + "IN (", quoted(name_lists[key]), ")", indent + "    ", 100)
    if key == "legacy-argument-counts":
        pairs = ["'%s', %d" % (r.name, len(r.arguments)) for r in legacy]
        return wrap(indent + "wanted = DECODE(entry, ", pairs, ");", indent + "  ", 100)
    if key == "legacy-argument-names":
        # TRIM: literals of different lengths make DECODE's result a padded CHAR.
        lines = [indent + "argument_name = TRIM(DECODE(entry,"]
        with_arguments = [r for r in legacy if r.arguments]
        for k, r in enumerate(with_arguments):
            lines.append(indent + "  '%s', DECODE(found, %s)%s" % (
                r.name, ", ".join("%d, '%s'" % (i + 1, a[0]) for i, a in enumerate(r.arguments)),
                "," if k < len(with_arguments) - 1 else "));"))
        return lines
    if key == "conversion-declarations":
        return conversion_declarations(routines, indent)
    if key == "legacy-names-python":
        return [indent + "LEGACY_NAMES = (%s)" % ", ".join('"%s"' % r.name.upper()
                                                           for r in legacy)]
    raise CatalogueError("unknown block [routines: %s]" % key)


VARIANT = re.compile(r"(\w+) = (\w+) RETURNS (.+)")


def variant(spec, routines):
    """The declaration that a tag 'NAME = BASE RETURNS TYPE' stands for."""
    m = VARIANT.fullmatch(spec)
    if not m:
        return None
    name, base_name, result = m.groups()
    bases = [r for r in routines if r.name == base_name]
    if not bases:
        raise CatalogueError("[routines: %s]: no routine %s" % (spec, base_name))
    base = bases[0]
    if base.kind == "procedure":
        result = result.strip()
        if not (result.startswith("(") and result.endswith(")")):
            raise CatalogueError("[routines: %s]: a procedure returns (name TYPE, ...)" % spec)
        result = split_fields(result[1:-1])
    return signature_lines(base, name, result, "CREATE")


TAG = re.compile(r"^(\s*)(?:--|#|//) .*\[routines: ([^\]]+)\]\s*$")
END = re.compile(r"^\s*(?:--|#|//) .*\[end routines\]\s*$")


def regenerate(text, routines, skip_limit, path):
    """text with every tagged block and variant written anew."""
    lines = text.split("\n")
    out, i, found = [], 0, []
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        m = TAG.match(line)
        if not m:
            continue
        indent, key = m.group(1), m.group(2).strip()
        declaration = variant(key, routines)
        if declaration is not None:
            while i < len(lines) and not lines[i].rstrip().endswith("^"):
                i += 1
            if i == len(lines):
                raise CatalogueError("%s: [routines: %s] has no declaration ending in ^"
                                     % (path, key))
            i += 1
            out += declaration
            continue
        while i < len(lines) and not END.match(lines[i]):
            i += 1
        if i == len(lines):
            raise CatalogueError("%s: [routines: %s] has no [end routines]" % (path, key))
        out += block(key, indent, routines, skip_limit)
        found.append(key)
    if found != BLOCKS[path]:
        raise CatalogueError("%s holds the blocks %s; it must hold %s, in this order"
                             % (path, ", ".join(found) or "none", ", ".join(BLOCKS[path])))
    return "\n".join(out)


def header(routines):
    """src/udr/routines.h: each routine's messages, and the table the unit
    test checks the module's layouts against."""
    out = [
        "// SPDX-License-Identifier: MIT",
        "// Generated by tools/routines/routines.py from tools/routines/routines.txt;",
        "// edit the catalogue and run `python3 tools/routines/routines.py write`.",
        "//",
        "// Each routine's message layouts as the module declares them:",
        "// QUARVEL_UDR_MESSAGES(Name) inside FB_UDR_BEGIN_FUNCTION(Name) or",
        "// FB_UDR_BEGIN_PROCEDURE(Name) declares its InMessage (the arguments, in",
        "// order) and, for a function with a fixed-size result, its OutMessage (the",
        "// field value). A VARCHAR result and a procedure's columns have no message:",
        "// the routine reads their declared layout from the engine. kRoutines is",
        "// the catalogue itself, for the unit test that compares the module's",
        "// layouts with it.",
        "#ifndef QUARVEL_UDR_ROUTINES_H",
        "#define QUARVEL_UDR_ROUTINES_H",
        "",
        "#define QUARVEL_UDR_MESSAGES(name) QUARVEL_UDR_MESSAGES_##name",
        "",
    ]
    for r in routines:
        parts = []
        if r.arguments:
            parts.append("FB_UDR_MESSAGE(InMessage,")
            parts += ["    (%s, %s)" % (message_type(r, t), n) for n, t in r.arguments]
            parts[-1] += ");"
        if r.kind == "function" and not r.result.startswith("VARCHAR"):
            parts.append("FB_UDR_MESSAGE(OutMessage, (%s, value));" % message_type(r, r.result))
        out.append("#define QUARVEL_UDR_MESSAGES_%s%s" % (r.name, " \\" if parts else ""))
        for k, p in enumerate(parts):
            out.append("  " + p + (" \\" if k < len(parts) - 1 else ""))
    out += [
        "",
        "namespace quarvel_udr_routines {",
        "",
        "struct Field {",
        "  const char *name;",
        "  const char *type;  // as declared in SQL",
        "};",
        "",
        "struct Routine {",
        "  const char *name;  // the SQL name and the entry point",
        "  bool procedure;",
        "  const Field *arguments;",
        "  unsigned argument_count;",
        "  const char *result;  // a function's type; null for a procedure",
        "};",
        "",
    ]
    for r in routines:
        if r.arguments:
            out.append("inline constexpr Field k%sArguments[] = {" % r.name)
            out += ['    {"%s", "%s"},' % a for a in r.arguments]
            out.append("};")
    out.append("")
    out.append("inline constexpr Routine kRoutines[] = {")
    for r in routines:
        out.append('    {"%s", %s, %s, %d, %s},' % (
            r.name, "true" if r.kind == "procedure" else "false",
            "k%sArguments" % r.name if r.arguments else "nullptr", len(r.arguments),
            '"%s"' % r.result if r.result else "nullptr"))
    out += ["};", "", "}  // namespace quarvel_udr_routines", "",
            "#endif  // QUARVEL_UDR_ROUTINES_H", ""]
    return "\n".join(out)


def message_type(routine, sql_type):
    if sql_type not in MESSAGE_TYPES:
        raise CatalogueError("%s: no message field type for %s (add it to MESSAGE_TYPES)"
                             % (routine.name, sql_type))
    return MESSAGE_TYPES[sql_type]


def expected_files(root=ROOT):
    """{path: (text now, text the catalogue gives)} for every generated file."""
    routines = read_catalogue(os.path.join(root, CATALOGUE))
    limit = skip_limit_text(os.path.join(root, ROWS_H))
    files = {}
    for rel in TAGGED:
        with open(os.path.join(root, rel), encoding="utf-8", newline="") as f:
            text = f.read()
        files[rel] = (text, regenerate(text, routines, limit, rel))
    path = os.path.join(root, HEADER)
    now = None
    if os.path.exists(path):
        with open(path, encoding="utf-8", newline="") as f:
            now = f.read()
    files[HEADER] = (now, header(routines))
    return files


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in ("check", "write"):
        sys.stderr.write(__doc__)
        return 2
    root = argv[2] if len(argv) == 3 else ROOT
    try:
        files = expected_files(root)
    except (CatalogueError, OSError) as e:
        sys.stderr.write("routines.py: %s\n" % e)
        return 1
    differ = [rel for rel, (now, want) in files.items() if now != want]
    if argv[1] == "write":
        for rel in differ:
            with open(os.path.join(root, rel), "w", encoding="utf-8", newline="") as f:
                f.write(files[rel][1])
            print("wrote %s" % rel)
        return 0
    for rel in differ:
        now, want = files[rel]
        sys.stdout.writelines(difflib.unified_diff(
            (now or "").splitlines(True), want.splitlines(True),
            "%s (committed)" % rel, "%s (from the catalogue)" % rel))
    if differ:
        print("\nroutines.py: %d file(s) differ from tools/routines/routines.txt: %s.\n"
              "Edit the catalogue, not the generated text, then run\n"
              "  python3 tools/routines/routines.py write" % (len(differ), ", ".join(differ)))
        return 1
    print("routines.py: %d files agree with tools/routines/routines.txt" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
