#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the known-answer table into what each test layer reads:

    known_answers.py TABLE INTERFACE_CASES OUT

TABLE is tests/known_answers.txt and INTERFACE_CASES
tests/interface_cases.txt (their own comments give their formats). Writes
into the folder OUT, which must exist:

  known_answers.h          the table as C data (C99 and C++), for the tests
                           and hosts that call the functions directly
  known_answers.json       the table for programs in other languages: each
                           line by name with its seed, calls, results, the
                           state after and the state one step on
  known-answers.cases      every line as SQL in the case-table format of
                           tools/firebird, for the legacy declarations
  known-answers-udr.cases  the lines whose string arguments the UDR
                           declarations (VARCHAR(255)) accept
  legacy-only.cases, udr-only.cases, installed.cases
                           known-answers-udr.cases (installed only) and the
                           sections of INTERFACE_CASES, with their
                           @NAME.FIELD@ references filled in from the table

A malformed or inconsistent line stops the program with FILE:LINE and a
message on standard error, exit status 1, and nothing written. Whether the
results and states are right is the C++ unit tests' business
(generator_test runs every line through tests/reference.h); the one step
this program takes itself, from a line's state after to the state the next
draw reaches, uses reference.h's multiplier. A file whose text is
unchanged is left as it is.
Python 3 standard library only.
"""

import os
import re
import sys

REFERENCE_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference.h")
# The legacy declarations' string result holds this many characters; a line
# that could draw a longer string has no SQL case.
SQL_LONGEST = 255
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
FUNCTIONS = ("GetRandom", "RandomStr", "RandomStrE")
GET_RANDOM, RANDOM_STR, RANDOM_STR_E = range(3)  # indices into FUNCTIONS
# The select around a call, and the one that shows the state after a line:
# a fraction is the state it came from, GetRandom(0) * 2^32.
FROM = " from rdb$database;\n"
SELECT_STATE = "select cast(GetRandom(0) * 4294967296e0 as bigint)" + FROM
# ASCII only, as the table's readers take them.
IDENT = re.compile(r"[_0-9A-Za-z]*")
BLANKS = re.compile(r"[ \t]*")
DIGITS = re.compile(r"[0-9]+")
ARGUMENT = re.compile(r"[-0-9]*")
BARE_WORD = re.compile(r'[^ \t"]*')
DECIMAL = re.compile(r"-?[0-9]+(\.[0-9]+)?([eE]-?[0-9]+)?")
# An interface case's reference to a table line's field: @NAME.FIELD@.
FIELD_REFERENCE = re.compile(r"@([_0-9A-Za-z]+)\.([_0-9A-Za-z]+)@")
USAGE_CALLS = "calls '%s' are not GetRandom(r), RandomStr(a, b), RandomStrE(a, b)"

SQL_HEAD = (
    "# Generated from tests/known_answers.txt by tests/known_answers.py\n"
    "# (tools/firebird's case tables). Each case runs in a fresh engine\n"
    "# process, so a fresh load of the module (state 0); one call per statement,\n"
    "# since the engine evaluates the columns of a row from right to left. A\n"
    "# fraction is shown as the state it came from, GetRandom(0) * 2^32, and the\n"
    "# state after a case by the fraction that follows it.\n"
    "\n")
CASE_HEAD = "# Generated from tests/interface_cases.txt by tests/known_answers.py.\n\n"


class TableError(Exception):
    """A fault in an input file: where (path, line number or 0) and what."""

    def __init__(self, path, line, message):
        super().__init__(message)
        self.path, self.line, self.message = path, line, message

    def __str__(self):
        where = "%s:%d" % (self.path, self.line) if self.line > 0 else self.path
        return "%s: %s" % (where, self.message)


class Fault(Exception):
    """A fault in the current line; the reader adds the file and line."""


class Call:
    """One call of a line: its function (an index into FUNCTIONS), its
    arguments a and b (GetRandom's range; a string function's min and max),
    and its result: GetRandom's text as the table writes it (number) or a
    string function's bytes (data)."""

    def __init__(self, function, a, b):
        self.function, self.a, self.b = function, a, b
        self.number = None
        self.data = b""

    def shown(self):
        """The result as SQL and scripts show it: GetRandom's value as the
        table writes it, a string's letters, or its bytes in hexadecimal."""
        if self.function == GET_RANDOM:
            return self.number
        if self.function == RANDOM_STR_E:
            return self.data.decode("ascii")
        return self.data.hex().upper()


class Row:
    """One line of [answers]: name, seed (None for a fresh load), calls, the
    state after them and the state one step on (what a fraction after the
    line shows)."""

    def __init__(self, name, seed, calls, state, multiplier):
        self.name, self.seed, self.calls, self.state = name, seed, calls, state
        self.next = (state * multiplier + 1) % 2**32

    def results(self):
        """All results, blank-separated; an empty string shows as nothing."""
        return " ".join(c.shown() for c in self.calls if c.function == GET_RANDOM or c.data)


def read_multiplier(path=REFERENCE_H):
    """The step's multiplier as reference.h defines it (QREF_MULTIPLIER)."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise TableError(path, 0, "cannot open: %s" % e.strerror)
    m = re.search(r"^#define QREF_MULTIPLIER ([0-9]+)u$", text, re.M)
    if m is None:
        raise TableError(path, 0, "no '#define QREF_MULTIPLIER Nu' line")
    return int(m.group(1))


def read_lines(path):
    """The file's lines without their line ends (\\n or \\r\\n), as text that
    writes back to the same bytes (UTF-8, other bytes kept as they are)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise TableError(path, 0, "cannot open: %s" % e.strerror)
    lines = data.decode("utf-8", "surrogateescape").split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def trim(s):
    """s without blanks (spaces and tabs) at either end."""
    return s.strip(" \t")


def is_identifier(s):
    """Letters, digits and _, not starting with a digit (ASCII only)."""
    return s != "" and IDENT.fullmatch(s) is not None and not s[0].isdigit()


def parse_int32(s):
    """A signed 32-bit decimal number, -?[0-9]+ of at most 12 characters, or
    None."""
    if len(s) > 12 or re.fullmatch(r"-?[0-9]+", s) is None:
        return None
    v = int(s)
    return v if INT32_MIN <= v <= INT32_MAX else None


def parse_uint32(s):
    """An unsigned decimal number below 2^32 of at most 10 digits, or None."""
    if len(s) > 10 or re.fullmatch(r"[0-9]+", s) is None:
        return None
    v = int(s)
    return v if v < 2**32 else None


def longest(a, b):
    """The longest string a string call with (min a, max b) may write, as
    include/quarvel.h promises it: b - 1 when b > a and b > 0, a when
    b == a >= 0, else 0."""
    if b > a:
        return b - 1 if b > 0 else 0
    if b == a:
        return max(a, 0)
    return 0


def split_fields(line, n, usage):
    """line split at '|' into exactly n trimmed fields."""
    fields = [trim(f) for f in line.split("|")]
    if len(fields) != n:
        raise Fault("%d fields where there are %d: %s" % (len(fields), n, usage))
    return fields


def skip_blanks(s, p):
    """The index of the first character at or after p that is not a blank."""
    return BLANKS.match(s, p).end()


def parse_calls(field):
    """The calls field: GetRandom(r), RandomStr(a, b), RandomStrE(a, b), each
    optionally N*call, separated by blanks (or by nothing)."""
    calls = []
    p = skip_blanks(field, 0)
    if p == len(field):
        raise Fault(USAGE_CALLS % field)
    while p < len(field):
        times, start = 1, p
        digits = DIGITS.match(field, p)
        if digits:
            q = skip_blanks(field, digits.end())
            if field.startswith("*", q):
                times = int(digits.group())
                if not 1 <= times <= 100000:
                    raise Fault("a call is repeated %d times" % min(times, 2**63 - 1))
                p = skip_blanks(field, q + 1)
        name = IDENT.match(field, p).group()
        p = skip_blanks(field, p + len(name))
        if name not in FUNCTIONS or not field.startswith("(", p):
            raise Fault(USAGE_CALLS % field)
        function = FUNCTIONS.index(name)
        p += 1
        args = []
        while True:
            p = skip_blanks(field, p)
            number = ARGUMENT.match(field, p).group()
            p = skip_blanks(field, p + len(number))
            value = parse_int32(number)
            if len(args) == 2 or value is None:
                args = None
                break
            args.append(value)
            if not field.startswith(",", p):
                break
            p += 1
        wanted = 1 if function == GET_RANDOM else 2
        if not field.startswith(")", p) or args is None or len(args) != wanted:
            close = field.find(")", p)
            end = len(field) if close < 0 else close + 1
            raise Fault("call '%s' has the wrong arguments" % field[start:end])
        p = skip_blanks(field, p + 1)
        args.append(0)  # GetRandom's b
        calls += [Call(function, args[0], args[1]) for _ in range(times)]
    return calls


def parse_results(field):
    """The results field split into tokens: x"HEX", "TEXT" or a bare word."""
    tokens = []
    p = 0
    while True:
        p = skip_blanks(field, p)
        if p == len(field):
            return tokens
        start = p
        if field.startswith('"', p) or field.startswith('x"', p):
            close = field.find('"', p + (2 if field[p] == "x" else 1))
            if close < 0:
                raise Fault("a result in quotes has no closing quote: %s" % field[start:])
            p = close + 1
            if p < len(field) and field[p] not in " \t":
                raise Fault("a result in quotes runs into the next: %s" % field[start:])
        else:
            p = BARE_WORD.match(field, p).end()
        tokens.append(field[start:p])


def parse_string_result(token, call, index):
    """Reads a string function's result token into call.data."""
    if token.startswith('x"'):
        digits = token[2:-1]
        if call.function == RANDOM_STR_E:
            raise Fault("call %d: RandomStrE's result is written as letters" % index)
        if len(digits) % 2:
            raise Fault("call %d: %s has an odd number of digits" % (index, token))
        if re.fullmatch(r"[0-9A-Fa-f]*", digits) is None:
            raise Fault("call %d: %s is not hexadecimal" % (index, token))
        call.data = bytes.fromhex(digits)
    elif token.startswith('"'):
        text = token[1:-1]
        if re.fullmatch(r"[A-Za-z]*", text) is None:
            raise Fault('call %d: a string result is "LETTERS" or x"HEX", not %s' % (index, token))
        if call.function == RANDOM_STR and text:
            raise Fault('call %d: RandomStr\'s result is written as x"HEX" (or "" when empty)'
                        % index)
        call.data = text.encode("ascii")
    else:
        raise Fault('call %d: %s\'s result is "LETTERS" or x"HEX", not %s'
                    % (index, FUNCTIONS[call.function], token))


def parse_state(text):
    """A state after: 0x and hexadecimal digits of at most 32 bits (leading
    zeros aside)."""
    if re.fullmatch(r"0x[0-9A-Fa-f]+", text) is None:
        raise Fault("state after '%s' is not hexadecimal (0x...)" % text)
    if len(text[2:].lstrip("0")) > 8:
        raise Fault("state after '%s' has more than 32 bits" % text)
    return int(text[2:], 16)


def parse_answer(line, rows, multiplier):
    """One line of [answers] as a Row; rows are the lines before it."""
    name, seed, calls, results, state = split_fields(
        line, 5, "name | seed | calls | results | state after")
    if not is_identifier(name):
        raise Fault("name '%s' is not an identifier" % name)
    if any(r.name == name for r in rows):
        raise Fault("name '%s' comes twice" % name)
    if seed == "-":
        seed_value = None
    else:
        seed_value = parse_int32(seed)
        if seed_value is None:
            raise Fault("seed '%s' is neither - nor a 32-bit decimal number" % seed)
    call_list = parse_calls(calls)
    state_value = parse_state(state)
    tokens = parse_results(results)
    if len(tokens) != len(call_list):
        raise Fault("%d calls but %d results" % (len(call_list), len(tokens)))
    for i, (c, token) in enumerate(zip(call_list, tokens)):
        if c.function != GET_RANDOM:
            parse_string_result(token, c, i + 1)
            continue
        if c.a == 0 and i != len(call_list) - 1:
            raise Fault("GetRandom(0) must be the last call of its line")
        if (DECIMAL.fullmatch(token) is None) if c.a == 0 else (parse_int32(token) is None):
            raise Fault("call %d: GetRandom(%d)'s result '%s' is not a %s"
                        % (i + 1, c.a, token, "number" if c.a == 0 else "whole number"))
        c.number = token
    return Row(name, seed_value, call_list, state_value, multiplier)


def parse_clock(line):
    """One line of [clock] as (hour, minute, second, millisecond, seed)."""
    fields = split_fields(line, 5, "hour | minute | second | millisecond | seed")
    values = [parse_uint32(f) for f in fields]
    for f, v in zip(fields, values):
        if v is None:
            raise Fault("clock field '%s' is not a number" % f)
    hour, minute, second, millisecond, seed = values
    if hour > 23 or minute > 59 or second > 59 or millisecond > 999:
        raise Fault("%d:%d:%d.%d is not a time of day" % (hour, minute, second, millisecond))
    since_midnight = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond
    if since_midnight != seed:
        raise Fault("seed %d is not the milliseconds since midnight, %d" % (seed, since_midnight))
    return tuple(values)


def read_table(path, multiplier):
    """The table's [answers] rows and [clock] lines."""
    rows, clock, section = [], [], None
    for number, raw in enumerate(read_lines(path), 1):
        line = trim(raw)
        try:
            if line == "" or line.startswith("#"):
                continue
            if line in ("[answers]", "[clock]"):
                section = line
            elif line.startswith("["):
                raise Fault("unknown section %s (there are [answers] and [clock])" % line)
            elif section == "[answers]":
                rows.append(parse_answer(line, rows, multiplier))
            elif section == "[clock]":
                clock.append(parse_clock(line))
            else:
                raise Fault("a line outside [answers] and [clock]")
        except Fault as e:
            raise TableError(path, number, str(e))
    if not rows:
        raise TableError(path, 0, "no [answers] lines")
    return rows, clock


def substitute(line, rows, table_path):
    """line with each @NAME.FIELD@ replaced by the field of the table's line
    NAME: results, resultN (from 1), state, next or seed."""
    by_name = {r.name: r for r in rows}

    def field(m):
        row, name = by_name.get(m.group(1)), m.group(2)
        if row is not None:
            if name == "results":
                return row.results()
            if name == "state":
                return str(row.state)
            if name == "next":
                return str(row.next)
            if name == "seed":
                return "-" if row.seed is None else str(row.seed)
            n = re.fullmatch(r"result([0-9]+)", name)
            if n and 1 <= int(n.group(1)) <= len(row.calls):
                return row.calls[int(n.group(1)) - 1].shown()
        raise Fault("@%s.%s@ names no line or field of %s" % (m.group(1), name, table_path))

    return FIELD_REFERENCE.sub(field, line) + "\n"


def read_interface_cases(path, table_path, rows):
    """The sections of the interface cases (legacy, udr, installed), their
    references filled in."""
    headers = ("== legacy", "== udr", "== installed")
    sections, current = ["", "", ""], None
    for number, line in enumerate(read_lines(path), 1):
        try:
            if line in headers:
                current = headers.index(line)
            elif current is not None:
                sections[current] += substitute(line, rows, table_path)
            elif trim(line) != "" and not trim(line).startswith("#"):
                raise Fault("text before the first == section (== legacy, == udr, == installed)")
        except Fault as e:
            raise TableError(path, number, str(e))
    return sections


def c_int(v):
    """A 32-bit signed value as a C expression (INT32_MIN has no literal)."""
    return "(-2147483647 - 1)" if v == INT32_MIN else str(v)


def c_call(c):
    """One call and its result as an initializer of struct quarvel_ka_call."""
    kind = ("QUARVEL_KA_GET_RANDOM", "QUARVEL_KA_RANDOM_STR", "QUARVEL_KA_RANDOM_STR_E")[c.function]
    if c.function == GET_RANDOM:
        number = c.number if re.search(r"[.eE]", c.number) else c.number + ".0"
        return "    {%s, %s, 0, %s, NULL, 0},\n" % (kind, c_int(c.a), number)
    text = c.shown() if c.function == RANDOM_STR_E else "".join("\\x%02X" % b for b in c.data)
    return '    {%s, %s, %s, 0.0, "%s", %d},\n' % (kind, c_int(c.a), c_int(c.b), text, len(c.data))


HEADER_TYPES = """\
/* Generated from tests/known_answers.txt by tests/known_answers.py.
 * Edit the table, not this file. */
#ifndef QUARVEL_KNOWN_ANSWERS_H
#define QUARVEL_KNOWN_ANSWERS_H

#include <stddef.h>
#include <stdint.h>

enum quarvel_ka_function {
  QUARVEL_KA_GET_RANDOM,
  QUARVEL_KA_RANDOM_STR,
  QUARVEL_KA_RANDOM_STR_E
};

/* One call and its result. */
struct quarvel_ka_call {
  int function;      /* enum quarvel_ka_function */
  int32_t a, b;      /* GetRandom's range; a string function's min and max */
  double number;     /* GetRandom's result, exact */
  const char *bytes; /* a string function's result (NULL for GetRandom) */
  uint32_t length;   /* its length in bytes */
};

/* A line of the table: an optional seed, calls, and the state after them. */
struct quarvel_ka_row {
  const char *name;
  int seeded;        /* 0: the calls start from a fresh load (state 0) */
  int32_t seed;      /* SetRandSeed's argument when seeded */
  int calls;
  const struct quarvel_ka_call *call;
  uint32_t state_after;
};

/* InitRandom's seed for a time of day (UTC). */
struct quarvel_ka_clock {
  uint32_t hour, minute, second, millisecond, seed;
};

"""


def write_header(rows, clock):
    """known_answers.h: the table as C data, each line also by its name."""
    out = [HEADER_TYPES, "static const struct quarvel_ka_call quarvel_ka_calls[] = {\n"]
    out += [c_call(c) for r in rows for c in r.calls]
    out.append("};\n\nstatic const struct quarvel_ka_row quarvel_known_answers[] = {\n")
    first = 0
    for r in rows:
        out.append('    {"%s", %d, %s, %d, quarvel_ka_calls + %d, 0x%08Xu},\n'
                   % (r.name, r.seed is not None, c_int(r.seed or 0), len(r.calls), first, r.state))
        first += len(r.calls)
    out.append("};\n\n#define QUARVEL_KA_ROWS (sizeof quarvel_known_answers / "
               "sizeof quarvel_known_answers[0])\n\n"
               "static const struct quarvel_ka_clock quarvel_known_clock[] = {\n")
    out += ["    {%du, %du, %du, %du, %du},\n" % c for c in clock]
    out.append("};\n\n#define QUARVEL_KA_CLOCK_ROWS (sizeof quarvel_known_clock / "
               "sizeof quarvel_known_clock[0])\n\n"
               "/* Each line by its name: QUARVEL_KA_fresh_five_of_100->call[0]. */\n")
    out += ["#define QUARVEL_KA_%s (&quarvel_known_answers[%d])\n" % (r.name, i)
            for i, r in enumerate(rows)]
    out.append("\n#endif /* QUARVEL_KNOWN_ANSWERS_H */\n")
    return "".join(out)


def write_json(rows, clock):
    """known_answers.json, one call to a line and the keys in the table's
    order, so that a changed line shows as a changed line in a diff."""
    answers = []
    for r in rows:
        calls = []
        for c in r.calls:
            if c.function == GET_RANDOM:
                calls.append('{"function": "GetRandom", "arguments": [%d], "value": %.17g}'
                             % (c.a, float(c.number)))
                continue
            text = ', "text": "%s"' % c.shown() if c.function == RANDOM_STR_E else ""
            calls.append('{"function": "%s", "arguments": [%d, %d], "bytes": "%s"%s}'
                         % (FUNCTIONS[c.function], c.a, c.b, c.data.hex().upper(), text))
        answers.append('\n    "%s": {\n      "seed": %s,\n      "calls": [%s\n      ],\n'
                       '      "state_after": %d,\n      "next_state": %d\n    }'
                       % (r.name, "null" if r.seed is None else r.seed,
                          ",".join("\n        " + c for c in calls), r.state, r.next))
    times = ['\n    {"hour": %d, "minute": %d, "second": %d, "millisecond": %d, "seed": %d}' % c
             for c in clock]
    return '{\n  "answers": {%s\n  },\n  "clock": [%s\n  ]\n}\n' % (",".join(answers),
                                                                   ",".join(times))


def write_case(row):
    """The SQL case of a line, whether the legacy declarations' strings are
    long enough for its calls, and whether the UDR declarations accept them
    (no negative or reversed range)."""
    sql = ["[%s]\n" % row.name]
    expect = []
    sql_ok = udr_ok = True
    if row.seed is not None:
        sql.append("select SetRandSeed(%d)" % row.seed + FROM)
        expect.append(str(row.seed))
    for c in row.calls:
        fn = FUNCTIONS[c.function]
        if c.function == GET_RANDOM:
            if c.a == 0:
                sql.append(SELECT_STATE)
                expect.append(str(row.state))
            else:
                sql.append("select cast(GetRandom(%d) as integer)" % c.a + FROM)
                expect.append(c.number)
            continue
        sql_ok = sql_ok and longest(c.a, c.b) <= SQL_LONGEST
        udr_ok = udr_ok and 0 <= c.a <= c.b
        if not c.data:
            sql.append("select octet_length(%s(%d, %d))" % (fn, c.a, c.b) + FROM)
            expect.append("0")
        elif c.function == RANDOM_STR_E:
            sql.append("select %s(%d, %d)" % (fn, c.a, c.b) + FROM)
            expect.append(c.shown())
        else:
            sql.append("select cast(%s(%d, %d) as varchar(255) character set octets)"
                       % (fn, c.a, c.b) + FROM)
            expect.append(c.shown())
    last = row.calls[-1]
    if last.function != GET_RANDOM or last.a != 0:
        sql.append(SELECT_STATE)
        expect.append(str(row.next))
    sql.append("=> %s\n\n" % " ".join(expect))
    return "".join(sql), sql_ok, udr_ok


def write_if_changed(path, text):
    """Writes text to path unless the file already holds exactly that."""
    data = text.encode("utf-8", "surrogateescape")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as e:
        raise TableError(path, 0, "cannot write: %s" % e.strerror)


def generate(table_path, cases_path, out_dir):
    """Reads both inputs, then writes every file into out_dir; a fault in
    either input raises TableError before anything is written."""
    multiplier = read_multiplier()
    rows, clock = read_table(table_path, multiplier)
    legacy, udr, installed = read_interface_cases(cases_path, table_path, rows)
    every, accepted = [SQL_HEAD], [SQL_HEAD]
    for row in rows:
        case, sql_ok, udr_ok = write_case(row)
        if sql_ok:
            every.append(case)
            if udr_ok:
                accepted.append(case)
    files = {
        "known_answers.h": write_header(rows, clock),
        "known_answers.json": write_json(rows, clock),
        "known-answers.cases": "".join(every),
        "known-answers-udr.cases": "".join(accepted),
        "legacy-only.cases": CASE_HEAD + legacy,
        "udr-only.cases": CASE_HEAD + udr,
        "installed.cases": "".join(accepted) + installed,
    }
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)


def main(argv):
    """The command line; exit status 1 for a fault in an input, 2 for usage."""
    if len(argv) != 4:
        print("usage: known_answers.py TABLE INTERFACE_CASES OUT", file=sys.stderr)
        return 2
    try:
        generate(argv[1], argv[2], argv[3])
    except TableError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
