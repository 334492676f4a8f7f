// SPDX-License-Identifier: MIT
'use strict';
// One attachment through node-firebird, a client that speaks the wire
// protocol itself, driven by tests/client/plan.py: it runs each statement it
// is sent with its parameters bound and answers with the rows or the error,
// as a Node program sees them. It judges nothing.
//
//   node node_firebird.js DATABASE
//
// The environment gives QUARVEL_CLIENT_DRIVER (the installed node-firebird),
// _PORT, _USER and _PASSWORD_FILE (the server on 127.0.0.1 and the user to
// log in as). The connection is UTF8. Standard input holds one JSON request
// a line, {"sql": ..., "params": [...]}; each answer is one JSON line: first
// {"ready": true} or {"error": ..., "code": gdscode} for the attach, then
// {"rows": [[...], ...]} or {"error": ..., "stage": "execute"} per request
// (this driver prepares and executes in one call). Every value is a string
// or null; a number is written as JavaScript writes it, which reads back as
// the same double. Exits when its input ends, detached; after a refused
// attach, with status 3 for a refused login (client.py's retry on the
// driver's salt bug), else 1.

const fs = require('fs');
const readline = require('readline');

const env = name => {
  const value = process.env['QUARVEL_CLIENT_' + name];
  if (!value) throw new Error(`QUARVEL_CLIENT_${name} is not set (run through tests/client/plan.py)`);
  return value;
};
const answer = message => process.stdout.write(JSON.stringify(message) + '\n');
// Your user name and password are not defined (isc_login).
const LOGIN_REFUSED = 335544472;

function cell(v) {
  if (v === null || v === undefined) return null;
  if (Buffer.isBuffer(v)) return v.toString('utf8');
  return String(v);
}

async function main() {
  const database = process.argv[2];
  if (!database) throw new Error('usage: node node_firebird.js DATABASE');
  const Firebird = require(env('DRIVER'));
  let db;
  try {
    db = await Firebird.attachAsync({
      host: '127.0.0.1', port: Number(env('PORT')), database,
      user: env('USER'), password: fs.readFileSync(env('PASSWORD_FILE'), 'utf8').trim(),
      encoding: 'UTF8', connectTimeout: 10000,
    });
  } catch (error) {
    answer({ error: String(error.message), code: error.gdscode ?? null });
    process.exitCode = error.gdscode === LOGIN_REFUSED ? 3 : 1;
    return;
  }
  answer({ ready: true });
  try {
    for await (const line of readline.createInterface({ input: process.stdin })) {
      const request = JSON.parse(line);
      try {
        // Rows as arrays, in the order of the select list.
        const rows = await new Promise((resolve, reject) => db.execute(
          request.sql, request.params || [], (error, result) => (error ? reject(error) : resolve(result || []))));
        answer({ rows: rows.map(row => row.map(cell)) });
      } catch (error) {
        answer({ error: String(error.message), stage: 'execute' });
      }
    }
  } finally {
    await db.detachAsync();
  }
}

main().catch(error => {
  process.stderr.write(`node_firebird.js: ${error.stack || error}\n`);
  process.exitCode = 1;
});
