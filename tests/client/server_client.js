'use strict';
// quarvel in a host's private server, whose attachments share its process
// and so its modules, seen by a client that speaks the wire protocol itself
// (node-firebird), over UTF8 connections, through each module the host
// runs: the known answers, the WIN1251 strings as Cyrillic text, the UDR's
// refusals as errors with their messages, and many attachments drawing at
// once from the one generator each module holds.
//
//   node server_client.js CLIENTS ROWS
//   node server_client.js login    exits 0 if the user can log in, 3 if the
//                                  server refused the login, 1 otherwise
//
// tests/client/run.sh sets the environment: QUARVEL_CLIENT_DRIVER (the
// installed node-firebird), _PORT, _USER and _PASSWORD_FILE (the user to log
// in as), _LEGACY_DB and _UDR_DB (database paths on the server, each set
// only where the host runs that interface: its checks run where it is set),
// _BAD_ARGUMENTS (tests/udr/bad-arguments.txt) and _DEADLINE_SECONDS; the
// test's own environment adds _ANSWERS (BUILD/generated/known_answers.json,
// the known answers) and _SEQUENCE_CHECK (the build's sequence_check, which
// judges the concurrent draws against the tests' reference stepper). This
// program computes no draw itself. Prints "ok"/"FAIL" per check and a total;
// exits 1 on any failure. Every connection is detached before it exits.

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const env = name => {
  const value = process.env['QUARVEL_CLIENT_' + name];
  if (!value) throw new Error(`QUARVEL_CLIENT_${name} is not set (run through tests/client/run.sh)`);
  return value;
};
// The interfaces to check: [name, database] for each database given.
const interfaces = [['legacy', process.env.QUARVEL_CLIENT_LEGACY_DB],
  ['UDR', process.env.QUARVEL_CLIENT_UDR_DB]].filter(([, database]) => database);
if (interfaces.length === 0) {
  throw new Error('neither QUARVEL_CLIENT_LEGACY_DB nor QUARVEL_CLIENT_UDR_DB is set (run through tests/client/run.sh)');
}
const Firebird = require(env('DRIVER'));
const clients = Number(process.argv[2] || 16);
const rows = Number(process.argv[3] || 20000);

// GetRandom(0) is the generator's new state / 2^32, exactly.
const TWO_32 = 4294967296;

// A line of the known-answer table, from BUILD/generated/known_answers.json:
// { seed, calls: [{ function, arguments, value | bytes (hex) [, text] }],
//   state_after, next_state }.
function answer(known, name) {
  const entry = known.answers[name];
  if (!entry) throw new Error(`${env('ANSWERS')} has no known answer ${name}`);
  return entry;
}

// tests/udr/bad-arguments.txt: "call | message" lines.
function readBadArguments(file) {
  return fs.readFileSync(file, 'utf8').split('\n')
    .filter(line => line.trim() !== '' && !line.startsWith('#'))
    .map(line => {
      const bar = line.indexOf('|');
      return { call: line.slice(0, bar).trim(), message: line.slice(bar + 1).trim() };
    });
}

let passed = 0;
let failed = 0;
function check(name, expected, actual) {
  const e = JSON.stringify(expected);
  const a = JSON.stringify(actual);
  if (e === a) {
    console.log(`ok   ${name}`);
    passed++;
  } else {
    console.log(`FAIL ${name}\n  expected: ${e}\n  actual:   ${a}`);
    failed++;
  }
}

const password = fs.readFileSync(env('PASSWORD_FILE'), 'utf8').trim();
const open = new Set();
async function attach(database) {
  const db = await Firebird.attachAsync({
    host: '127.0.0.1', port: Number(env('PORT')), database,
    user: env('USER'), password, encoding: 'UTF8', connectTimeout: 10000,
  });
  open.add(db);
  return db;
}
async function detach(db) {
  open.delete(db);
  await db.detachAsync();
}
// One value from a one-row select of EXPR.
async function value(db, expr) {
  const result = await db.queryAsync(`select ${expr} as v from rdb$database`);
  return result[0].V;
}
// COUNT rows of EXPR (of SQL type TYPE), each evaluated as its row is made.
async function column(db, expr, type, count) {
  const result = await db.queryAsync(`execute block returns (v ${type}) as
  declare i integer = 0;
begin
  while (i < ${count}) do
  begin
    v = ${expr};
    suspend;
    i = i + 1;
  end
end`);
  return result.map(row => row.V);
}

async function checkDraws(name, database, known) {
  const db = await attach(database);
  try {
    const five = answer(known, 'seed_zero_five_of_100');
    const seed = await value(db, 'SetRandSeed(0)');
    const draws = [];
    for (let i = 0; i < 5; i++) draws.push(await value(db, 'GetRandom(100)'));
    check(`${name}: SetRandSeed(0), then five GetRandom(100) in five statements`,
      [five.seed, five.calls.map(c => c.value)], [seed, draws]);

    // WIN1251 bytes, transliterated by the server for a UTF8 connection.
    const high = answer(known, 'fresh_high_5_to_10');
    const text = new TextDecoder('windows-1251', { fatal: true })
      .decode(Buffer.from(high.calls[0].bytes, 'hex'));
    await value(db, 'SetRandSeed(0)');
    const str = await value(db, 'RandomStr(5, 10)');
    const after = await value(db, 'GetRandom(0)');
    check(`${name}: RandomStr(5, 10) after seed 0 reads as "${text}", then the next fraction`,
      [text, high.next_state / TWO_32], [str, after]);

    const letters = new Set(new TextDecoder('windows-1251', { fatal: true })
      .decode(Uint8Array.from({ length: 0xFF - 0xC0 }, (_, i) => 0xC0 + i)));
    const strings = await column(db, 'RandomStr(10, 20)', 'varchar(255) character set win1251', 500);
    const odd = strings.filter(s => s.length < 10 || s.length > 19 || [...s].some(c => !letters.has(c)));
    check(`${name}: ${strings.length} RandomStr(10, 20) are 10 to 19 of the ${letters.size} letters`,
      [], odd.slice(0, 3));
  } finally {
    await detach(db);
  }
}

// After one SetRandSeed(0), CLIENTS attachments at once each fetch ROWS
// fractions: together exactly the first CLIENTS * ROWS states, none twice,
// each attachment's in the order of the sequence. sequence_check judges
// the states, one file per attachment (in a temporary folder, removed
// after), and names the first problems it finds.
async function checkConcurrent(name, database) {
  const total = clients * rows;
  const dbs = await Promise.all(Array.from({ length: clients }, () => attach(database)));
  let fetched;
  try {
    // The seeding attachment stays open while the others draw, so the
    // module stays loaded.
    await value(dbs[0], 'SetRandSeed(0)');
    fetched = await Promise.all(dbs.map(db => column(db, 'GetRandom(0)', 'double precision', rows)));
  } finally {
    await Promise.all(dbs.map(detach));
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarvel-client-'));
  try {
    const files = fetched.map((values, i) => {
      const file = path.join(dir, `attachment-${i}.txt`);
      fs.writeFileSync(file, values.map(v => `${v * TWO_32}\n`).join(''));
      return file;
    });
    const run = childProcess.spawnSync(env('SEQUENCE_CHECK'), [String(total), ...files],
      { encoding: 'utf8' });
    const sizes = [...new Set(fetched.map(values => values.length))];
    const report = `${run.stdout || ''}${run.stderr || ''}${run.error || ''}`.trim().split('\n');
    check(`${name}: ${clients} attachments x ${rows} GetRandom(0) are the first ${total} states, ` +
      'none twice, each in order',
      { sizes: [rows], status: 0, report: [`${total} distinct draws from ${clients} clients, 0 problems`] },
      { sizes, status: run.status, report: run.status === 0 ? report.slice(-1) : report });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Each refused call, right after SetRandSeed(0): an error whose message is
// the module's, and no step (the next GetRandom(100) is still 0).
async function checkRefusals(database) {
  const db = await attach(database);
  try {
    for (const { call, message } of readBadArguments(env('BAD_ARGUMENTS'))) {
      await value(db, 'SetRandSeed(0)');
      let got;
      try {
        got = { value: await value(db, call) };
      } catch (error) {
        got = {
          params: error.gdsparams,
          inMessage: typeof error.message === 'string' && error.message.includes(message),
        };
      }
      const nextDraw = await value(db, 'GetRandom(100)');
      check(`UDR: ${call} is refused with its message, takes no step`,
        { params: [message], inMessage: true, nextDraw: 0 }, { ...got, nextDraw });
    }
  } finally {
    await detach(db);
  }
}

// A NULL bound as a parameter, in the form that every driver can send:
// GetRandom(CAST(? AS INTEGER)). Through UDR it gives NULL and takes no
// step; the legacy function reads it as 0, so it draws a fraction.
async function checkNullParameter(name, database, known) {
  const db = await attach(database);
  try {
    await value(db, 'SetRandSeed(0)');
    const result = await db.queryAsync('select GetRandom(cast(? as integer)) as v from rdb$database', [null]);
    const nextDraw = await value(db, 'GetRandom(100)');
    const five = answer(known, 'seed_zero_five_of_100').calls.map(call => call.value);
    const expected = name === 'UDR'
      ? [null, five[0]]
      : [answer(known, 'fresh_fraction').calls[0].value, five[1]];
    check(`${name}: GetRandom(CAST(? AS INTEGER)) with NULL after seed 0, then GetRandom(100)`,
      expected, [result[0].V, nextDraw]);
  } finally {
    await detach(db);
  }
}

async function main() {
  const known = JSON.parse(fs.readFileSync(env('ANSWERS'), 'utf8'));
  for (const [name, database] of interfaces) await checkDraws(name, database, known);
  for (const [name, database] of interfaces) await checkNullParameter(name, database, known);
  for (const [name, database] of interfaces) await checkConcurrent(name, database);
  const udr = interfaces.find(([name]) => name === 'UDR');
  if (udr) await checkRefusals(udr[1]);
}

// Your user name and password are not defined (isc_login).
const LOGIN_REFUSED = 335544472;
function loginOnly() {
  attach(interfaces[0][1]).then(detach).then(
    () => process.exit(0),
    error => {
      console.log(`login as ${env('USER')}: ${error.message}`);
      process.exit(error.gdscode === LOGIN_REFUSED ? 3 : 1);
    });
}

let finishing = false;
let deadline;
async function finish() {
  if (finishing) return;
  finishing = true;
  clearTimeout(deadline);
  // Whatever is still attached (a failed or timed-out check): detached
  // with a bound, so that a stuck server cannot keep this process.
  const left = [...open];
  open.clear();
  await Promise.race([
    Promise.allSettled(left.map(db => db.detachAsync())),
    new Promise(resolve => setTimeout(resolve, 5000).unref()),
  ]);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

function checksOnly() {
  deadline = setTimeout(() => {
    console.log(`FAIL not finished within ${env('DEADLINE_SECONDS')} s`);
    failed++;
    finish();
  }, Number(env('DEADLINE_SECONDS')) * 1000);
  main().catch(error => {
    console.log(`FAIL ${error.stack || error}`);
    failed++;
  }).finally(finish);
}

if (process.argv[2] === 'login') loginOnly(); else checksOnly();
