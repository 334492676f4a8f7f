-- SPDX-License-Identifier: MIT
/*
 * The guard that keeps every other connection out while
 * sql/quarvel-convert.sql runs: scripts/convert-database.sh runs it first,
 * in the same isql session as the conversion. By hand (on Windows, say),
 * as SYSDBA or the database's owner, in ONE isql session:
 *
 *   isql -u SYSDBA DATABASE
 *   SQL> INPUT sql/quarvel-convert-guard.sql;
 *   SQL> INPUT sql/quarvel-convert.sql;
 *
 * What it does:
 *   - commits an ON CONNECT trigger, QUARVEL_CONVERT_GUARD, that refuses
 *     every new attachment, SYSDBA's and the owner's too, with the
 *     exception QUARVEL_CONVERT_BUSY, until a deadline ten minutes ahead:
 *     a run that is killed on the way cannot keep the database closed for
 *     longer. Only isql -nodbtriggers (SYSDBA or the owner) gets past it;
 *   - ends every other attachment (DELETE FROM MON$ATTACHMENTS);
 *   - asks the conversion to wait up to 30 seconds, in its last statement
 *     before the COMMIT, for those attachments to be gone.
 * The conversion drops the guard in its own transaction, so that it goes
 * exactly when the conversion commits. When the conversion refuses or
 * fails, the guard stays until its deadline; take it away at once with
 *
 *   isql -nodbtriggers -u SYSDBA DATABASE
 *   SQL> DROP TRIGGER QUARVEL_CONVERT_GUARD; DROP EXCEPTION QUARVEL_CONVERT_BUSY; COMMIT;
 *
 * (scripts/convert-database.sh does that itself.)
 */

SET BAIL ON;
SET TERM ^ ;

/* The deadline compares instants: with time zones (4.0 on), whatever the
 * session's zone of the attachment that the trigger refuses. */
EXECUTE BLOCK AS
  DECLARE version VARCHAR(50);
  DECLARE until_text VARCHAR(80);
  DECLARE type_name VARCHAR(40) = 'TIMESTAMP';
BEGIN
  version = RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION');
  IF (CAST(SUBSTRING(version FROM 1 FOR POSITION('.' IN version) - 1) AS INTEGER) >= 4) THEN
    type_name = 'TIMESTAMP WITH TIME ZONE';
  until_text = CAST(DATEADD(SECOND, 600, CURRENT_TIMESTAMP) AS VARCHAR(80));
  EXECUTE STATEMENT 'CREATE EXCEPTION QUARVEL_CONVERT_BUSY ''quarvel: this database is being ' ||
    'converted to the UDR module; new connections are refused until that ends (at the latest ' ||
    until_text || '). Connect again in a moment.''';
  EXECUTE STATEMENT 'CREATE TRIGGER QUARVEL_CONVERT_GUARD ACTIVE ON CONNECT POSITION 0 AS ' ||
    'BEGIN IF (CURRENT_TIMESTAMP < CAST(''' || until_text || ''' AS ' || type_name || ')) THEN ' ||
    'EXCEPTION QUARVEL_CONVERT_BUSY; END';
END^
COMMIT^

/* From now on nobody else gets in; those already in are ended. */
DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0^
COMMIT^

EXECUTE BLOCK AS
  DECLARE ignored INTEGER;
BEGIN
  ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_WAIT', '30');
END^
SET TERM ; ^
