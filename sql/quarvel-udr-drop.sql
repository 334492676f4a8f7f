/*
 * Drops the five UDR functions and the two procedures that quarvel-udr.sql
 * declares. Fails, and drops nothing more, if a view, procedure or trigger
 * still uses one.
 *
 *   isql-fb -i sql/quarvel-udr-drop.sql <database>
 */
DROP PROCEDURE RandomRows;
DROP PROCEDURE RandomRowsE;
DROP FUNCTION GetRandom;
DROP FUNCTION SetRandSeed;
DROP FUNCTION InitRandom;
DROP FUNCTION RandomStr;
DROP FUNCTION RandomStrE;
COMMIT;
