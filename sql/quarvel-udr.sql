-- SPDX-License-Identifier: MIT
/*
 * Declares quarvel's five functions from the UDR module libquarvel_udr.so
 * (EXTERNAL NAME 'quarvel_udr!<entry>') under the same SQL names and
 * argument types as the legacy declarations (sql/quarvel-udf.sql), so that
 * queries written for either interface run unchanged on the other, two
 * selectable procedures that produce rows of random values in bulk, the
 * seeded function and procedures that no other caller can disturb, and the
 * keyed and distribution functions (unique keys, samples by key, normal and
 * exponential values). Run it on the database as its owner or SYSDBA:
 *
 *   isql-fb -u SYSDBA -i sql/quarvel-udr.sql DATABASE
 *
 * The server must find the module: libquarvel_udr.so copied (not linked)
 * into the folder named by the "path" of UDR_config in plugins.conf.
 *
 * It is for a database that does not declare the functions yet; CREATE OR
 * ALTER lets it run again. On a database that has the legacy declarations
 * it stops and changes nothing: those are converted with
 * sql/quarvel-convert.sql, which first makes sure that no other connection
 * is open, since connections that stay open across a change of declaration
 * can hang the server (docs/upgrade.md). Everything up to the COMMIT is one
 * transaction: an error anywhere leaves the database as it was.
 * sql/quarvel-udr-drop.sql removes the functions and procedures.
 *
 * NULL in any argument gives NULL and takes no step. The string functions
 * read n from their declared VARCHAR(n) result: a call with a negative
 * minimum, a maximum below the minimum, or a maximum above n + 1 (above n
 * when max = min) raises an error and draws nothing. For longer strings
 * declare a larger VARCHAR, at most 32765 bytes; RandomStr's character set
 * must be single-byte and not ASCII (WIN1251, WIN1252, NONE, OCTETS, ...).
 */

SET BAIL ON;
SET AUTODDL OFF;
SET TERM ^ ;

-- The refusal's error: made in this transaction and dropped again before the
-- COMMIT, so it never reaches the database.
CREATE EXCEPTION quarvel_udr_refused 'quarvel-udr: refused'^

-- A legacy declaration under one of these names would be replaced in place,
-- which is what sql/quarvel-convert.sql does safely.
EXECUTE BLOCK AS
  DECLARE legacy VARCHAR(200);
BEGIN
  SELECT LIST(TRIM(RDB$FUNCTION_NAME), ', ') FROM RDB$FUNCTIONS
    WHERE RDB$LEGACY_FLAG = 1 AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0
      AND UPPER(TRIM(RDB$FUNCTION_NAME))
        -- The functions of both modules [routines: legacy-names]
        IN ('GETRANDOM', 'SETRANDSEED', 'INITRANDOM', 'RANDOMSTR', 'RANDOMSTRE')
        -- [end routines]
    INTO legacy;
  IF (legacy IS NOT NULL) THEN
    EXCEPTION quarvel_udr_refused 'quarvel-udr: this database declares ' || legacy
      || ' as legacy external functions, and nothing was changed. Convert them with'
      || ' sql/quarvel-convert.sql, which keeps every object that uses them and'
      || ' checks that no other connection is open (docs/upgrade.md).';
END^

-- The routines, as tools/routines/routines.txt gives them [routines: declarations]

-- GetRandom(range INTEGER) RETURNS DOUBLE PRECISION
-- range 0: a fraction in [0, 1); otherwise an integer 0 .. range - 1. One step.
CREATE OR ALTER FUNCTION GetRandom(range INTEGER)
  RETURNS DOUBLE PRECISION
  EXTERNAL NAME 'quarvel_udr!GetRandom'
  ENGINE UDR^

-- SetRandSeed(seed INTEGER) RETURNS INTEGER
-- Sets the generator's state to seed and returns it. No step.
CREATE OR ALTER FUNCTION SetRandSeed(seed INTEGER)
  RETURNS INTEGER
  EXTERNAL NAME 'quarvel_udr!SetRandSeed'
  ENGINE UDR^

-- InitRandom() RETURNS INTEGER
-- Sets the state to the milliseconds since UTC midnight; returns 0. No step.
CREATE OR ALTER FUNCTION InitRandom()
  RETURNS INTEGER
  EXTERNAL NAME 'quarvel_udr!InitRandom'
  ENGINE UDR^

-- Not for secrets: never make passwords, tokens, keys or salts with these (docs/limits.md).
-- RandomStr(min_length INTEGER, max_length INTEGER) RETURNS VARCHAR(255)
-- min_length .. max_length - 1 bytes from 0xC0 .. 0xFE (Cyrillic in WIN1251).
CREATE OR ALTER FUNCTION RandomStr(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(255) CHARACTER SET WIN1251
  EXTERNAL NAME 'quarvel_udr!RandomStr'
  ENGINE UDR^

-- RandomStrE(min_length INTEGER, max_length INTEGER) RETURNS VARCHAR(255)
-- min_length .. max_length - 1 letters from A-Z and a-z.
CREATE OR ALTER FUNCTION RandomStrE(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(255) CHARACTER SET NONE
  EXTERNAL NAME 'quarvel_udr!RandomStrE'
  ENGINE UDR^

-- RandomRows(row_total, range, min_length, max_length)
--   RETURNS (ROW_NUM INTEGER, NUM DOUBLE PRECISION, STR VARCHAR(255))
-- row_total rows, numbered from 1; each takes exactly the draws of
-- GetRandom(range), then RandomStr(min_length, max_length), in that order,
-- as one unbroken run of the sequence even while other attachments draw.
-- A row is drawn when it is fetched: SELECT FIRST 10 ... FROM RandomRows(
-- 1000000, ...) takes the steps of 10 rows. NULL in any argument or a
-- row_total <= 0 gives no rows; lengths are checked as RandomStr's.
CREATE OR ALTER PROCEDURE RandomRows(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str VARCHAR(255) CHARACTER SET WIN1251)
  EXTERNAL NAME 'quarvel_udr!RandomRows'
  ENGINE UDR^

-- RandomRowsE(row_total, range, min_length, max_length)
--   RETURNS (ROW_NUM INTEGER, NUM DOUBLE PRECISION, STR VARCHAR(255))
-- The same with the letters of RandomStrE(min_length, max_length).
CREATE OR ALTER PROCEDURE RandomRowsE(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str VARCHAR(255) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_udr!RandomRowsE'
  ENGINE UDR^

-- Reproducible data on a shared server (docs/reproducible.md): values and
-- rows computed from a seed of the caller's, never from the shared
-- generator, so that no other attachment's draws or seeds change them.
-- Their 64-bit integers are BIGINT; a dialect-1 database has no BIGINT, and
-- there they are DOUBLE PRECISION, which holds every integer up to 2^53
-- exactly (n counts modulo 2^32, and row numbers stay far below 2^53; keys
-- and PermuteAt's sizes and places are exact up to 2^53 there): the engine
-- converts between it and the module's 64-bit integer.
EXECUTE BLOCK AS
  DECLARE big VARCHAR(20) = 'BIGINT';
BEGIN
  IF ((SELECT MON$SQL_DIALECT FROM MON$DATABASE) = 1) THEN
    big = 'DOUBLE PRECISION';

  -- GetRandomAt(seed INTEGER, n BIGINT, range INTEGER) RETURNS DOUBLE PRECISION
  -- The value of the (n + 1)-th GetRandom(range) after SetRandSeed(seed), in
  -- constant time: SELECT id, GetRandomAt(42, id, 100) FROM t gives each id
  -- the same value whatever the plan or the order. n counts modulo 2^32, the
  -- period: n + 4294967296 gives the value of n, and n = -1 that of
  -- 4294967295. NULL in any argument gives NULL.
  EXECUTE STATEMENT 'CREATE OR ALTER FUNCTION GetRandomAt(seed INTEGER, n ' || big || ', range INTEGER)
      RETURNS DOUBLE PRECISION DETERMINISTIC
      EXTERNAL NAME ''quarvel_udr!GetRandomAt''
      ENGINE UDR';

  -- SeededRows(seed, first_row, row_total, range, min_length, max_length)
  --   RETURNS (ROW_NUM BIGINT, NUM DOUBLE PRECISION, STR VARCHAR(255))
  -- Rows first_row + 1 .. first_row + row_total (ROW_NUM counts so) of what
  -- RandomRows(first_row + row_total, range, min_length, max_length) gives a
  -- lone caller right after SetRandSeed(seed): calls with first_row 0, k, 2k,
  -- ... in any attachments or servers make one sequential run together. NULL
  -- in any argument or a row_total <= 0 gives no rows; lengths are checked as
  -- RandomRows'; first_row must be >= 0 and, unless every row takes the same
  -- draws, at most 2147483648 / (64 + the longest string) (the skip's limit).
  EXECUTE STATEMENT 'CREATE OR ALTER PROCEDURE SeededRows(seed INTEGER, first_row ' || big || ',
        row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
      RETURNS (row_num ' || big || ', num DOUBLE PRECISION,
        str VARCHAR(255) CHARACTER SET WIN1251)
      EXTERNAL NAME ''quarvel_udr!SeededRows''
      ENGINE UDR';

  -- SeededRowsE(seed, first_row, row_total, range, min_length, max_length)
  --   RETURNS (ROW_NUM BIGINT, NUM DOUBLE PRECISION, STR VARCHAR(255))
  -- The same with the rows of RandomRowsE.
  EXECUTE STATEMENT 'CREATE OR ALTER PROCEDURE SeededRowsE(seed INTEGER, first_row ' || big || ',
        row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
      RETURNS (row_num ' || big || ', num DOUBLE PRECISION,
        str VARCHAR(255) CHARACTER SET NONE)
      EXTERNAL NAME ''quarvel_udr!SeededRowsE''
      ENGINE UDR';

  -- Unique keys, samples by key, and seeded distributions
  -- (docs/reproducible.md), from no shared state but for the two shared
  -- draws. NULL in any argument gives NULL; an argument outside its range is
  -- refused with an error that names it.
  --
  -- PermuteAt(seed INTEGER, i BIGINT, size BIGINT) RETURNS BIGINT
  -- Place i of the permutation of 0 .. size - 1 that seed chooses (1 <= size
  -- <= 2^62, 0 <= i < size): distinct i give distinct places, so
  -- PermuteAt(seed, row_num - 1, n) gives n rows unique random keys.
  EXECUTE STATEMENT 'CREATE OR ALTER FUNCTION PermuteAt(seed INTEGER, i ' || big || ', size ' || big || ')
      RETURNS ' || big || '
      EXTERNAL NAME ''quarvel_udr!PermuteAt''
      ENGINE UDR';

  -- InSample(seed INTEGER, key BIGINT, fraction DOUBLE PRECISION) RETURNS BOOLEAN
  -- Whether the key is in the seed's sample of that fraction (0 to 1) of all
  -- keys: the same for a key whatever the plan, the order or the other rows;
  -- every key of a seed's 1% sample is in its 2% sample.
  EXECUTE STATEMENT 'CREATE OR ALTER FUNCTION InSample(seed INTEGER, key ' || big || ',
        fraction DOUBLE PRECISION)
      RETURNS BOOLEAN
      EXTERNAL NAME ''quarvel_udr!InSample''
      ENGINE UDR';

  -- GetRandomNormal(mean, stddev), GetRandomExponential(mean)
  --   RETURNS DOUBLE PRECISION
  -- A normal value (stddev >= 0) or an exponential one (mean > 0), each from
  -- two draws of the shared generator.
  EXECUTE STATEMENT 'CREATE OR ALTER FUNCTION GetRandomNormal(mean DOUBLE PRECISION,
        stddev DOUBLE PRECISION)
      RETURNS DOUBLE PRECISION
      EXTERNAL NAME ''quarvel_udr!GetRandomNormal''
      ENGINE UDR';

  EXECUTE STATEMENT 'CREATE OR ALTER FUNCTION GetRandomExponential(mean DOUBLE PRECISION)
      RETURNS DOUBLE PRECISION
      EXTERNAL NAME ''quarvel_udr!GetRandomExponential''
      ENGINE UDR';

  -- GetRandomNormalAt(seed, n, mean, stddev), GetRandomExponentialAt(seed, n, mean)
  --   RETURNS DOUBLE PRECISION
  -- The (n + 1)-th value of the function above after SetRandSeed(seed), in
  -- constant time and the same on every machine; n counts modulo 2^31.
  EXECUTE STATEMENT 'CREATE OR ALTER FUNCTION GetRandomNormalAt(seed INTEGER, n ' || big || ',
        mean DOUBLE PRECISION, stddev DOUBLE PRECISION)
      RETURNS DOUBLE PRECISION
      EXTERNAL NAME ''quarvel_udr!GetRandomNormalAt''
      ENGINE UDR';

  EXECUTE STATEMENT 'CREATE OR ALTER FUNCTION GetRandomExponentialAt(seed INTEGER, n ' || big || ',
        mean DOUBLE PRECISION)
      RETURNS DOUBLE PRECISION
      EXTERNAL NAME ''quarvel_udr!GetRandomExponentialAt''
      ENGINE UDR';
END^
-- [end routines]

DROP EXCEPTION quarvel_udr_refused^

SET TERM ; ^

COMMIT;
SET AUTODDL ON;
SET BAIL OFF;

-- Quick check: the server loads the module, and from the seed 0 the first
-- draw below 100 is 0 on every server. (Firebird evaluates the columns of
-- one row from right to left, so each call has its own statement.)
SELECT SetRandSeed(0) FROM RDB$DATABASE;
SELECT GetRandom(100) FROM RDB$DATABASE;
