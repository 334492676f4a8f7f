-- SPDX-License-Identifier: MIT
/*
 * Declares quarvel's five functions in a Firebird database through the
 * legacy external-function interface (Firebird 2.5 to 5.0). Run it on
 * the database as its owner or SYSDBA:
 *
 *   isql-fb -u SYSDBA -i sql/quarvel-udf.sql DATABASE
 *
 * The server must find the module: quarvel.so copied (not linked) into a
 * folder that firebird.conf allows with "UdfAccess = Restrict <folder>".
 * sql/quarvel-udf-drop.sql removes the declarations again.
 *
 * Firebird 6.0 and later: do not use this script. That engine no longer
 * runs legacy external functions (a call crashes it, and a RETURNS
 * PARAMETER CSTRING function fails at prepare, Firebird tracker #9086).
 * Use the UDR module and sql/quarvel-udr.sql instead: same names, same
 * results.
 *
 * Every integer argument is passed by reference, as the C functions expect.
 * A NULL argument reaches the function as a 0.
 *
 * The string functions write into a buffer that the engine allocates from
 * the declared CSTRING(255): 256 bytes, room for 255 characters and the
 * closing zero byte. Every caller must keep max <= 255, and min <= 255 when
 * max = min; the functions cannot see the buffer's size, and a larger
 * request writes past it into the server's memory.
 *
 * Nothing is granted: only the database's owner and SYSDBA may call the
 * functions until the owner grants EXECUTE, e.g.
 *   GRANT EXECUTE ON FUNCTION GetRandom TO PUBLIC;
 * Grant RandomStr and RandomStrE only to users trusted to keep the buffer
 * rule.
 */

SET BAIL ON;
SET AUTODDL OFF;
SET TERM ^ ;

-- The refusal's error: made in this transaction and dropped again before the
-- COMMIT, so it never reaches the database.
CREATE EXCEPTION quarvel_udf_refused 'quarvel-udf: refused'^

-- A database that declares any of the names already (legacy or UDR) is left
-- as it is, and the quick check below, which draws, does not run.
EXECUTE BLOCK AS
  DECLARE declared VARCHAR(200);
BEGIN
  SELECT LIST(TRIM(RDB$FUNCTION_NAME), ', ') FROM RDB$FUNCTIONS
    WHERE UPPER(TRIM(RDB$FUNCTION_NAME))
      IN ('GETRANDOM', 'SETRANDSEED', 'INITRANDOM', 'RANDOMSTR', 'RANDOMSTRE')
    INTO declared;
  IF (declared IS NOT NULL) THEN
    EXCEPTION quarvel_udf_refused 'quarvel-udf: refused, nothing changed and nothing drawn: ' ||
      'this database declares ' || declared || ' already. To declare them again, drop them ' ||
      'first (sql/quarvel-udf-drop.sql, or sql/quarvel-udr-drop.sql for UDR ones).';
END^

DROP EXCEPTION quarvel_udf_refused^
SET TERM ; ^

/* double GetRandom(const int32_t *range);
 * range > 0: a whole number 0 .. range - 1; range = 0: a fraction in [0, 1). */
DECLARE EXTERNAL FUNCTION GetRandom
  INTEGER
  RETURNS DOUBLE PRECISION BY VALUE
  ENTRY_POINT 'GetRandom' MODULE_NAME 'quarvel';

/* int32_t SetRandSeed(const int32_t *seed);
 * Sets the generator's state to seed and returns it. */
DECLARE EXTERNAL FUNCTION SetRandSeed
  INTEGER
  RETURNS INTEGER BY VALUE
  ENTRY_POINT 'SetRandSeed' MODULE_NAME 'quarvel';

/* int32_t InitRandom(void);
 * Sets the state to the milliseconds since UTC midnight; returns 0. */
DECLARE EXTERNAL FUNCTION InitRandom
  RETURNS INTEGER BY VALUE
  ENTRY_POINT 'InitRandom' MODULE_NAME 'quarvel';

/* Not for secrets: never make passwords, tokens, keys or salts with these (docs/limits.md). */
/* char *RandomStr(const int32_t *min, const int32_t *max, char *out);
 * min .. max - 1 bytes from 0xC0 .. 0xFE, the Cyrillic letters of WIN1251.
 * Keep max <= 255 (min <= 255 when max = min). */
DECLARE EXTERNAL FUNCTION RandomStr
  INTEGER, INTEGER, CSTRING(255) CHARACTER SET WIN1251
  RETURNS PARAMETER 3
  ENTRY_POINT 'RandomStr' MODULE_NAME 'quarvel';

/* char *RandomStrE(const int32_t *min, const int32_t *max, char *out);
 * min .. max - 1 letters from A-Z and a-z.
 * Keep max <= 255 (min <= 255 when max = min). */
DECLARE EXTERNAL FUNCTION RandomStrE
  INTEGER, INTEGER, CSTRING(255) CHARACTER SET NONE
  RETURNS PARAMETER 3
  ENTRY_POINT 'RandomStrE' MODULE_NAME 'quarvel';

COMMIT;
SET AUTODDL ON;

/* Quick check: the server loads the module and a draw comes back. */
SELECT GetRandom(100) FROM RDB$DATABASE;
