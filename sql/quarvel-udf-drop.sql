-- SPDX-License-Identifier: MIT
/*
 * Removes the declarations that sql/quarvel-udf.sql made:
 *
 *   isql-fb -u SYSDBA -i sql/quarvel-udf-drop.sql DATABASE
 *
 * Views, procedures or triggers that call the functions must be dropped or
 * changed first; the engine refuses to drop a function still in use. One
 * transaction: all five go, or none. A database whose functions are UDR
 * ones (sql/quarvel-udr.sql, or the conversion) is refused and nothing is
 * dropped: DROP EXTERNAL FUNCTION would drop those too, and
 * sql/quarvel-udr-drop.sql is the script for them.
 */
SET BAIL ON;
SET AUTODDL OFF;
SET TERM ^ ;

-- The refusal's error: made in this transaction and dropped again before the
-- COMMIT, so it never reaches the database.
CREATE EXCEPTION quarvel_udf_drop_refused 'quarvel-udf-drop: refused'^

-- (Firebird 2.5 has no UDR and no RDB$ENGINE_NAME: the query is run from 3.0 on.)
EXECUTE BLOCK AS
  DECLARE version VARCHAR(50);
  DECLARE udr VARCHAR(200);
BEGIN
  version = RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION');
  IF (CAST(SUBSTRING(version FROM 1 FOR POSITION('.' IN version) - 1) AS INTEGER) >= 3) THEN
    EXECUTE STATEMENT 'SELECT LIST(TRIM(RDB$FUNCTION_NAME), '', '') FROM RDB$FUNCTIONS
      WHERE RDB$ENGINE_NAME IS NOT NULL AND RDB$PACKAGE_NAME IS NULL
        AND UPPER(TRIM(RDB$FUNCTION_NAME))
          IN (''GETRANDOM'', ''SETRANDSEED'', ''INITRANDOM'', ''RANDOMSTR'', ''RANDOMSTRE'')'
      INTO udr;
  IF (udr IS NOT NULL) THEN
    EXCEPTION quarvel_udf_drop_refused 'quarvel-udf-drop: refused, nothing dropped: ' || udr ||
      ' in this database are UDR functions, not the legacy declarations that this script ' ||
      'removes. Drop them with sql/quarvel-udr-drop.sql.';
END^

DROP EXCEPTION quarvel_udf_drop_refused^
SET TERM ; ^

DROP EXTERNAL FUNCTION RandomStrE;
DROP EXTERNAL FUNCTION RandomStr;
DROP EXTERNAL FUNCTION InitRandom;
DROP EXTERNAL FUNCTION SetRandSeed;
DROP EXTERNAL FUNCTION GetRandom;
COMMIT;
