/*
 * Drops the six UDR functions and the four procedures that quarvel-udr.sql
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
DROP FUNCTION GetRandomAt;
DROP PROCEDURE SeededRows;
DROP PROCEDURE SeededRowsE;
COMMIT;
