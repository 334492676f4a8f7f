-- SPDX-License-Identifier: MIT
/*
 * Removes the declarations that sql/quarvel-udf.sql made:
 *
 *   isql-fb -u SYSDBA -i sql/quarvel-udf-drop.sql DATABASE
 *
 * Views, procedures or triggers that call the functions must be dropped or
 * changed first; the engine refuses to drop a function still in use.
 */
DROP EXTERNAL FUNCTION RandomStrE;
DROP EXTERNAL FUNCTION RandomStr;
DROP EXTERNAL FUNCTION InitRandom;
DROP EXTERNAL FUNCTION SetRandSeed;
DROP EXTERNAL FUNCTION GetRandom;
COMMIT;
