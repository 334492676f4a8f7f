<?php
// SPDX-License-Identifier: MIT
// One attachment through PHP's PDO_Firebird (Debian's php8.2-interbase, over
// the system's libfbclient), driven by tests/client/plan.py: it runs each
// statement it is sent with its parameters bound and answers with the rows
// or the error, as a PHP program sees them. It judges nothing.
//
//   php pdo_firebird.php DATABASE
//
// The environment gives QUARVEL_CLIENT_PORT, _USER and _PASSWORD_FILE (the
// server on 127.0.0.1 and the user to log in as). The connection is UTF8.
// Standard input holds one JSON request a line, {"sql": ..., "params":
// [...]} (null binds PHP's null); each answer is one JSON line: first
// {"ready": true} or {"error": ...} for the attach, then {"rows": [[...],
// ...]} or {"error": ..., "stage": "prepare" | "execute" | "fetch"} per
// request. Every value is a string or null: the driver's own string where
// it gives one (it does for DOUBLE PRECISION), else the number written so
// that it reads back exactly. Detaches at the end of the input.

function env_value(string $name): string {
  $value = getenv("QUARVEL_CLIENT_$name");
  if ($value === false || $value === '') {
    fwrite(STDERR, "QUARVEL_CLIENT_$name is not set (run through tests/client/plan.py)\n");
    exit(1);
  }
  return $value;
}

function answer(array $message): void {
  echo json_encode($message, JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR), "\n";
  fflush(STDOUT);
}

function cell($v): ?string {
  if ($v === null) return null;
  if (is_float($v)) return json_encode($v);
  return (string) $v;
}

ini_set('serialize_precision', '-1');
if ($argc !== 2) {
  fwrite(STDERR, "usage: pdo_firebird.php DATABASE\n");
  exit(2);
}
$password = trim((string) file_get_contents(env_value('PASSWORD_FILE')));
$port = env_value('PORT');
try {
  $pdo = new PDO("firebird:dbname=127.0.0.1/$port:{$argv[1]};charset=UTF8",
    env_value('USER'), $password, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
} catch (PDOException $e) {
  answer(['error' => $e->getMessage()]);
  exit(0);
}
answer(['ready' => true]);

while (($line = fgets(STDIN)) !== false) {
  $request = json_decode($line, true, 16, JSON_THROW_ON_ERROR);
  $stage = 'prepare';
  try {
    $st = $pdo->prepare($request['sql']);
    $stage = 'execute';
    $st->execute($request['params'] ?? []);
    $stage = 'fetch';
    $rows = $st->fetchAll(PDO::FETCH_NUM);
    $st->closeCursor();
  } catch (PDOException $e) {
    answer(['error' => $e->getMessage(), 'stage' => $stage]);
    continue;
  }
  answer(['rows' => array_map(fn($row) => array_map('cell', $row), $rows)]);
}
$pdo = null;
