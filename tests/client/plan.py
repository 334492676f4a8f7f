#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The checks that every client of tests/client runs against quarvel in a
host's private server, whatever its language: each driver has a small
program (node_firebird.js, dbd_firebird.pl, pdo_firebird.php) that
attaches, runs the statements this plan sends it with their parameters
bound, and answers with what its user would see; this program holds the
plan and judges the answers.

  plan.py DRIVER -- COMMAND...
      Runs the plan through the driver DRIVER (node, perl or php: DRIVERS
      says where they differ), starting COMMAND... DATABASE for each
      attachment.

For each interface whose database the environment gives
(QUARVEL_CLIENT_LEGACY_DB, _UDR_DB): the known answers
(QUARVEL_CLIENT_ANSWERS, BUILD/generated/known_answers.json) with every
argument bound, WIN1251 strings read as Cyrillic text over UTF8; NULL bound
to each argument of each function and procedure, as a bare ? and as
CAST(? AS type): what comes back and whether the call took a step; CLIENTS
attachments at once drawing ROWS fractions each, after one SetRandSeed(0),
which sequence_check (QUARVEL_CLIENT_SEQUENCE_CHECK) holds to the first
CLIENTS x ROWS states of the reference; and through UDR every refused call of
the refusal tables (QUARVEL_CLIENT_BAD_ARGUMENTS, _ROWS_BAD_ARGUMENTS) as an
error carrying the table's message, with no step. QUARVEL_CLIENT_CLIENTS and
_ROWS (default 16 and 20000), _DEADLINE_SECONDS (a bound on the whole run).
Prints "ok"/"FAIL" per check and a total; exits 1 on any failure. Every
attachment is detached (its program's input closed) before it exits, and a
program that does not end is killed by its PID.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / 'tools' / 'firebird'))
import harness as fb  # noqa: E402

TWO_32 = 4294967296

# What each driver does where drivers differ. refusal: its text when it
# refuses NULL bound to a parameter that the engine describes as
# non-nullable, itself, before the statement runs; None for a driver that
# sends the NULL whatever the engine says (node-firebird). digits: the
# significant digits it gives of a DOUBLE PRECISION (Perl's and Node's
# number is the double itself; PDO_Firebird gives a string of 16 digits,
# which does not always read back as the same double, though
# round(value * 2^32) still gives the state). refused_at: the step at which
# the program sees the error of a call the module refuses.
DRIVERS = {
    'node': {'refusal': None, 'digits': 17, 'refused_at': 'execute'},
    'perl': {'refusal': 'You have not provided a value for non-nullable parameter', 'digits': 17,
             'refused_at': 'fetch'},
    'php': {'refusal': 'Parameter requires non-null value', 'digits': 16, 'refused_at': 'fetch'},
}

# NULL in each argument in turn, the others bound to these values: each
# function and procedure with its arguments' SQL types. A function's
# statement gives its result; a procedure's gives its count of rows.
NULL_CASES = [
    ('GetRandom', ['INTEGER'], [100], ('legacy', 'UDR')),
    ('SetRandSeed', ['INTEGER'], [7], ('legacy', 'UDR')),
    ('RandomStr', ['INTEGER', 'INTEGER'], [5, 10], ('legacy', 'UDR')),
    ('RandomStrE', ['INTEGER', 'INTEGER'], [5, 10], ('legacy', 'UDR')),
    ('GetRandomAt', ['INTEGER', 'BIGINT', 'INTEGER'], [0, 4, 100], ('UDR',)),
    ('RandomRows', ['INTEGER'] * 4, [3, 100, 5, 10], ('UDR',)),
    ('RandomRowsE', ['INTEGER'] * 4, [3, 100, 5, 10], ('UDR',)),
    ('SeededRows', ['INTEGER', 'BIGINT'] + ['INTEGER'] * 4, [1, 0, 3, 100, 5, 10], ('UDR',)),
    ('SeededRowsE', ['INTEGER', 'BIGINT'] + ['INTEGER'] * 4, [1, 0, 3, 100, 5, 10], ('UDR',)),
]
PROCEDURES = {'RandomRows', 'RandomRowsE', 'SeededRows', 'SeededRowsE'}


def env(name, default=None):
    """The environment's QUARVEL_CLIENT_NAME, or DEFAULT; stops when
    neither is there."""
    value = os.environ.get('QUARVEL_CLIENT_' + name, default)
    if value is None:
        sys.exit(f'plan.py: QUARVEL_CLIENT_{name} is not set (run through tests/client/client.py)')
    return value


class Failure(Exception):
    """A step that leaves the plan unable to go on (an attach refused, a
    driver's program gone): one failure, and the plan ends."""


class Attachment:
    """One driver program: one attachment, one request at a time."""

    def __init__(self, command, database):
        self.proc = subprocess.Popen(command + [database], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding='utf-8')
        ready = self.receive()
        if not ready.get('ready'):
            self.close()
            raise Failure(f'cannot attach {database}: {ready.get("error")}')

    def receive(self):
        line = self.proc.stdout.readline()
        if not line:
            raise Failure(f'{self.proc.args[0]} (pid {self.proc.pid}) ended without an answer')
        return json.loads(line)

    def send(self, sql, params=()):
        self.proc.stdin.write(json.dumps({'sql': sql, 'params': list(params)}) + '\n')
        self.proc.stdin.flush()

    def run(self, sql, params=()):
        """The answer: {'rows': [...]} or {'error': ..., 'stage': ...}."""
        self.send(sql, params)
        return self.receive()

    def rows(self, sql, params=()):
        answer = self.run(sql, params)
        if 'error' in answer:
            raise Failure(f'{sql} {list(params)}: {answer["error"]}')
        return answer['rows']

    def value(self, expr, params=()):
        return self.rows(f'select {expr} from rdb$database', params)[0][0]

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


class Plan:
    """The run's report (its checks' tally), the driver's name and the
    command that starts its program, and the attachments still open
    (detached at the end whatever happens)."""

    def __init__(self, driver, command):
        self.driver = driver
        self.command = command
        self.report = fb.Report()
        self.open = []

    def attach(self, database):
        attachment = Attachment(self.command, database)
        self.open.append(attachment)
        return attachment

    def detach(self, attachment):
        self.open.remove(attachment)
        attachment.close()

    def close_all(self):
        for attachment in list(self.open):
            self.detach(attachment)


def number(text):
    """A number the driver gave as text, as Python reads it (NULL stays
    None)."""
    return None if text is None else float(text)


def as_driver_gives(plan, value):
    """A double as the driver gives it: to its number of digits."""
    return float(f'{value:.{DRIVERS[plan.driver]["digits"]}g}')


def expected_call(plan, call):
    """What a known answer's call gives: its number, or its string as text
    (WIN1251 bytes, which the server transliterates for a UTF8 attachment)."""
    if 'value' in call:
        return as_driver_gives(plan, call['value'])
    return bytes.fromhex(call['bytes']).decode('windows-1251')


def udr_accepts(entry):
    """The UDR declarations refuse lengths that are negative or out of
    order (the refusal table holds those); they accept every other line."""
    return all(call['function'] not in ('RandomStr', 'RandomStrE')
               or 0 <= call['arguments'][0] <= call['arguments'][1]
               for call in entry['calls'])


def check_answers(plan, name, db, known):
    """Each known answer, every argument bound: SetRandSeed(?) with its seed
    (0 for a fresh load), its calls, then the next fraction, which is the
    generator's next state / 2^32."""
    for key, entry in known['answers'].items():
        if name == 'UDR' and not udr_accepts(entry):
            continue
        seed = entry['seed'] if entry['seed'] is not None else 0
        actual = [number(db.value('SetRandSeed(?)', [seed]))]
        for call in entry['calls']:
            marks = ', '.join('?' for _ in call['arguments'])
            got = db.value(f'{call["function"]}({marks})', call['arguments'])
            actual.append(number(got) if 'value' in call else got)
        actual.append(number(db.value('GetRandom(?)', [0])))
        expected = [float(seed)] + [expected_call(plan, c) for c in entry['calls']] + \
                   [as_driver_gives(plan, entry['next_state'] / TWO_32)]
        plan.report.check(f'{name}: {key}, every argument bound, then the next fraction', expected, actual)

    # Many strings over UTF8: each 10 to 19 of the 63 letters.
    letters = set(bytes(range(0xC0, 0xFF)).decode('windows-1251'))
    strings = [row[0] for row in db.rows(column_block('RandomStr(?, ?)', 'varchar(255) character set win1251', 500), [10, 20])]
    odd = [s for s in strings if not 10 <= len(s) <= 19 or not set(s) <= letters]
    plan.report.check(f'{name}: 500 RandomStr(?, ?) with 10, 20 are 10 to 19 of the {len(letters)} letters',
                      [500, []], [len(strings), odd[:3]])


def column_block(expr, sql_type, count):
    """COUNT rows of EXPR, each evaluated as its row is made; its ? are
    bound once, as the block's inputs."""
    marks = expr.count('?')
    inputs = ', '.join(f'p{i} integer = ?' for i in range(marks))
    body = expr
    for i in range(marks):
        body = body.replace('?', f':p{i}', 1)
    head = f'execute block ({inputs}) ' if marks else 'execute block '
    return f'''{head}returns (v {sql_type}) as
  declare i integer = 0;
begin
  while (i < {count}) do
  begin
    v = {body};
    suspend;
    i = i + 1;
  end
end'''


def null_statement(routine, types, position, cast):
    """The statement that calls ROUTINE with a ? for each argument, the one
    at POSITION written as CAST(? AS its type) when CAST is set."""
    marks = ['?'] * len(types)
    if cast:
        marks[position] = f'CAST(? AS {types[position]})'
    call = f'{routine}({", ".join(marks)})'
    if routine in PROCEDURES:
        return f'select count(*) from {call}'
    return f'select {call} from rdb$database'


def driver_sends_null(driver, routine, cast):
    """Does the driver send the NULL: because it always does, or because
    the engine describes this parameter as nullable (hosts.conf's
    null_parameters, QUARVEL_CLIENT_NULL_PARAMETERS; a procedure's inputs
    always are)?"""
    described = env('NULL_PARAMETERS')
    if described not in ('cast', 'bare', 'none'):
        raise Failure(f'QUARVEL_CLIENT_NULL_PARAMETERS is {described!r}, not cast, bare or none')
    return (DRIVERS[driver]['refusal'] is None or routine in PROCEDURES
            or described == 'bare' or (cast and described == 'cast'))


def check_nulls(plan, name, db):
    """NULL bound to each argument, after SetRandSeed(1) (so that a seed of
    0 shows): what comes back, and the next GetRandom(100), which tells
    whether the call took a step. Through UDR a NULL gives NULL (a
    procedure: no rows) and no step; the legacy functions read it as 0, so
    they give what the same call with 0 bound gives. Where the engine
    describes the parameter as non-nullable, the driver refuses the NULL
    itself, and nothing runs."""
    db.value('SetRandSeed(1)')
    untouched = number(db.value('GetRandom(100)'))
    refusal = DRIVERS[plan.driver]['refusal']

    def attempt(sql, params):
        db.value('SetRandSeed(1)')
        answer = db.run(sql, params)
        next_draw = number(db.value('GetRandom(100)'))
        if 'error' in answer:
            if refusal is not None and refusal in answer['error']:
                return {'refused': True, 'stage': answer['stage'], 'next': next_draw}
            return {'error': answer['error'], 'stage': answer['stage'], 'next': next_draw}
        return {'rows': answer['rows'], 'next': next_draw}

    for routine, types, values, interfaces in NULL_CASES:
        if name not in interfaces:
            continue
        for position in range(len(types)):
            bound = list(values)
            bound[position] = None
            argument_names = ', '.join('NULL' if v is None else str(v) for v in bound)
            if name == 'UDR':
                sent = {'rows': [['0' if routine in PROCEDURES else None]], 'next': untouched}
            else:
                zero = list(values)
                zero[position] = 0
                sent = attempt(null_statement(routine, types, position, True), zero)
            refused = {'refused': True, 'stage': 'execute', 'next': untouched}
            outcome = ('NULL, no step' if name == 'UDR' and routine not in PROCEDURES
                       else 'no rows, no step' if name == 'UDR' else 'read as 0')
            for cast in (True, False):
                form = f'CAST(? AS {types[position]})' if cast else 'a bare ?'
                if driver_sends_null(plan.driver, routine, cast):
                    expected, says = sent, f'sent: {outcome}'
                else:
                    expected, says = refused, 'refused by the driver before the call, no step'
                plan.report.check(f'{name}: {routine}({argument_names}), the NULL bound to {form}: {says}',
                                  expected, attempt(null_statement(routine, types, position, cast), bound))


def check_concurrent(plan, name, database, clients, rows):
    """After one SetRandSeed(0), CLIENTS attachments at once each fetch ROWS
    fractions: together exactly the first CLIENTS * ROWS states, none
    twice, each attachment's in the order of the sequence. sequence_check
    judges the states, one file per attachment (in a temporary folder,
    removed after)."""
    total = clients * rows
    dbs = [plan.attach(database) for _ in range(clients)]
    answers = [None] * clients
    try:
        # The seeding attachment stays open while the others draw, so the
        # module stays loaded.
        dbs[0].value('SetRandSeed(0)')
        block = column_block('GetRandom(0)', 'double precision', rows)
        for db in dbs:
            db.send(block)

        def receive(i):
            answers[i] = dbs[i].receive()
        threads = [threading.Thread(target=receive, args=(i,)) for i in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        for db in dbs:
            plan.detach(db)
    errors = [a['error'] for a in answers if 'error' in a]
    if errors:
        raise Failure(f'{name}: a draw failed: {errors[0]}')
    with tempfile.TemporaryDirectory(prefix='quarvel-client-') as folder:
        files = []
        for i, answer in enumerate(answers):
            path = os.path.join(folder, f'attachment-{i}.txt')
            with open(path, 'w') as out:
                # A fraction is a 32-bit state / 2^32: exact in a double, and
                # 16 digits of it are still nearest to the state.
                out.writelines(f'{float(v) * TWO_32:.0f}\n' for (v,) in answer['rows'])
            files.append(path)
        run = subprocess.run([env('SEQUENCE_CHECK'), str(total)] + files,
                             capture_output=True, text=True)
    report = (run.stdout + run.stderr).strip().split('\n')
    plan.report.check(f'{name}: {clients} attachments x {rows} GetRandom(0) are the first {total} states, '
                      'none twice, each in order',
                      {'sizes': [rows], 'status': 0,
                       'report': [f'{total} distinct draws from {clients} clients, 0 problems']},
                      {'sizes': sorted({len(a['rows']) for a in answers}), 'status': run.returncode,
                       'report': report[-1:] if run.returncode == 0 else report})


def check_refusals(plan, db, first_draw):
    """Each refused call of both tables right after SetRandSeed(0): an error
    whose text carries the module's message, at the step where this driver
    reports it, and no step (the next GetRandom(100) is still the first of
    seed 0)."""
    tables = [('select {} from rdb$database', env('BAD_ARGUMENTS')),
              ('select count(*) from {}', env('ROWS_BAD_ARGUMENTS'))]
    for form, path in tables:
        for call, message in fb.refusals(path):
            db.value('SetRandSeed(0)')
            answer = db.run(form.format(call))
            got = {'message': message if message in answer.get('error', '') else answer,
                   'stage': answer.get('stage'), 'next': number(db.value('GetRandom(100)'))}
            plan.report.check(f'UDR: {call} is refused with its message, takes no step',
                              {'message': message, 'stage': DRIVERS[plan.driver]['refused_at'],
                               'next': first_draw}, got)


def main():
    """Every check for each interface given: one attachment for the
    sequential checks, then CLIENTS at once for the concurrent draws."""
    if len(sys.argv) < 4 or sys.argv[2] != '--' or sys.argv[1] not in DRIVERS:
        sys.exit(f'usage: plan.py {"|".join(DRIVERS)} -- COMMAND...')
    plan = Plan(sys.argv[1], sys.argv[3:])
    interfaces = [(name, os.environ.get(var)) for name, var in
                  (('legacy', 'QUARVEL_CLIENT_LEGACY_DB'), ('UDR', 'QUARVEL_CLIENT_UDR_DB'))]
    interfaces = [(name, db) for name, db in interfaces if db]
    if not interfaces:
        sys.exit('plan.py: neither QUARVEL_CLIENT_LEGACY_DB nor QUARVEL_CLIENT_UDR_DB is set')
    with open(env('ANSWERS'), encoding='utf-8') as answers:
        known = json.load(answers)
    clients = int(env('CLIENTS', '16'))
    rows = int(env('ROWS', '20000'))
    first_draw = float(known['answers']['seed_zero_five_of_100']['calls'][0]['value'])

    deadline = int(env('DEADLINE_SECONDS', '150'))
    timer = threading.Timer(deadline, lambda: (
        print(f'FAIL not finished within {deadline} s', flush=True),
        [a.proc.kill() for a in list(plan.open)]))
    timer.daemon = True
    timer.start()
    started = time.monotonic()
    try:
        for name, database in interfaces:
            db = plan.attach(database)
            try:
                check_answers(plan, name, db, known)
                check_nulls(plan, name, db)
                if name == 'UDR':
                    check_refusals(plan, db, first_draw)
            finally:
                plan.detach(db)
            check_concurrent(plan, name, database, clients, rows)
    except Failure as error:
        plan.report.fail(str(error))
    finally:
        timer.cancel()
        plan.close_all()
    report = plan.report
    print(f'{report.passed} passed, {report.failed} failed ({time.monotonic() - started:.1f} s)')
    sys.exit(0 if report.failed == 0 and report.passed > 0 else 1)


if __name__ == '__main__':
    main()
