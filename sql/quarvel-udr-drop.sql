-- SPDX-License-Identifier: MIT
/*
 * Drops the twelve UDR functions and the four procedures that quarvel-udr.sql
 * declares (quarvel-convert.sql declares some of them) under their own
 * names, all of them or none:
 *
 *   isql-fb -u SYSDBA -i sql/quarvel-udr-drop.sql DATABASE
 *
 * When a view, procedure, function, trigger, computed column, CHECK
 * constraint, domain or index still uses one of them, it drops nothing,
 * names each such object and ends with a non-zero exit status; drop or
 * change those first. A name that is not declared from quarvel_udr (absent,
 * a legacy declaration, a routine of the database's own) is left alone.
 *
 * This is not a way back to the legacy declarations once dependent objects
 * exist: see docs/upgrade.md.
 */

SET BAIL ON;
-- The check and every DROP stay in one transaction until the COMMIT at the
-- end; any error ends isql, which rolls all of it back.
SET AUTODDL OFF;
SET TERM ^ ;

/* The refusal's error: made in this transaction and dropped again before
 * the COMMIT, so it never reaches the database. */
CREATE EXCEPTION quarvel_drop_refused 'quarvel-udr-drop: refused'^

EXECUTE BLOCK AS
  -- What the object that a row of RDB$DEPENDENCIES names is, for a person:
  -- "trigger T_BI", "CHECK constraint INTEG_5 on table T", "computed
  -- column T.C", "view V", ...
  DECLARE FUNCTION dependent_label(dependent VARCHAR(63) CHARACTER SET UTF8, kind SMALLINT)
    RETURNS VARCHAR(300) CHARACTER SET UTF8
  AS
    DECLARE label VARCHAR(300) CHARACTER SET UTF8;
  BEGIN
    IF (kind = 2) THEN BEGIN
      SELECT FIRST 1 'CHECK constraint ' || TRIM(c.RDB$CONSTRAINT_NAME) || ' on table ' ||
          TRIM(r.RDB$RELATION_NAME)
        FROM RDB$CHECK_CONSTRAINTS c
        JOIN RDB$RELATION_CONSTRAINTS r ON r.RDB$CONSTRAINT_NAME = c.RDB$CONSTRAINT_NAME
        WHERE c.RDB$TRIGGER_NAME = :dependent
        INTO label;
      RETURN COALESCE(label, 'trigger ' || dependent);
    END
    IF (kind = 3) THEN BEGIN
      SELECT FIRST 1 IIF(r.RDB$VIEW_BLR IS NULL,
          'computed column ' || TRIM(f.RDB$RELATION_NAME) || '.' || TRIM(f.RDB$FIELD_NAME),
          'view ' || TRIM(f.RDB$RELATION_NAME))
        FROM RDB$RELATION_FIELDS f
        JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = f.RDB$RELATION_NAME
        WHERE f.RDB$FIELD_SOURCE = :dependent
        INTO label;
      RETURN COALESCE(label, 'computed field ' || dependent);
    END
    RETURN TRIM(DECODE(kind, 0, 'table', 1, 'view', 4, 'domain', 5, 'procedure',
        6, 'index', 15, 'function', 18, 'package', 19, 'package body', 'object')) ||
      ' ' || dependent;
  END

  DECLARE routine VARCHAR(63) CHARACTER SET UTF8;
  DECLARE kind SMALLINT;
  DECLARE dependent VARCHAR(63) CHARACTER SET UTF8;
  DECLARE dependent_kind SMALLINT;
  DECLARE label VARCHAR(300) CHARACTER SET UTF8;
  DECLARE users VARCHAR(1000) CHARACTER SET UTF8 = '';
  DECLARE dropped VARCHAR(400) = '';
  DECLARE ignored INTEGER;
  -- The routines to drop, with their kind as RDB$DEPENDENCIES gives it
  -- (15 a function, 5 a procedure): read once to find what uses them,
  -- once more to drop them.
  DECLARE routines CURSOR FOR (
    SELECT TRIM(f.RDB$FUNCTION_NAME) AS routine, 15 AS kind FROM RDB$FUNCTIONS f
      WHERE f.RDB$FUNCTION_NAME
        -- Every function of the module [routines: function-names]
        IN ('GETRANDOM', 'SETRANDSEED', 'INITRANDOM', 'RANDOMSTR', 'RANDOMSTRE', 'GETRANDOMAT',
            'PERMUTEAT', 'INSAMPLE', 'GETRANDOMNORMAL', 'GETRANDOMEXPONENTIAL', 'GETRANDOMNORMALAT',
            'GETRANDOMEXPONENTIALAT')
        -- [end routines]
        AND f.RDB$PACKAGE_NAME IS NULL AND f.RDB$ENGINE_NAME = 'UDR'
        AND f.RDB$ENTRYPOINT STARTING WITH 'quarvel_udr!'
    UNION ALL
    SELECT TRIM(p.RDB$PROCEDURE_NAME), 5 FROM RDB$PROCEDURES p
      WHERE p.RDB$PROCEDURE_NAME
        -- Every procedure of the module [routines: procedure-names]
        IN ('RANDOMROWS', 'RANDOMROWSE', 'SEEDEDROWS', 'SEEDEDROWSE')
        -- [end routines]
        AND p.RDB$PACKAGE_NAME IS NULL AND p.RDB$ENGINE_NAME = 'UDR'
        AND p.RDB$ENTRYPOINT STARTING WITH 'quarvel_udr!');
BEGIN
  -- Every object that uses one of them (none of them uses another).
  OPEN routines;
  WHILE (TRUE) DO BEGIN
    FETCH routines INTO routine, kind;
    IF (ROW_COUNT = 0) THEN LEAVE;
    FOR SELECT DISTINCT TRIM(d.RDB$DEPENDENT_NAME), d.RDB$DEPENDENT_TYPE
      FROM RDB$DEPENDENCIES d
      WHERE d.RDB$DEPENDED_ON_NAME = :routine AND d.RDB$DEPENDED_ON_TYPE = :kind
      ORDER BY 1
      INTO dependent, dependent_kind
    DO BEGIN
      label = dependent_label(dependent, dependent_kind) || ' uses ' || routine;
      IF (POSITION(label IN users) = 0) THEN
        users = LEFT(IIF(users = '', label, users || '; ' || label), 800);
    END
  END
  CLOSE routines;
  IF (users <> '') THEN
    EXCEPTION quarvel_drop_refused
      'quarvel-udr-drop: refused, nothing dropped: ' || users ||
      '. Drop or change these objects first, then run this script again.';

  OPEN routines;
  WHILE (TRUE) DO BEGIN
    FETCH routines INTO routine, kind;
    IF (ROW_COUNT = 0) THEN LEAVE;
    EXECUTE STATEMENT IIF(kind = 5, 'DROP PROCEDURE ', 'DROP FUNCTION ') || routine;
    dropped = IIF(dropped = '', routine, dropped || ', ' || routine);
  END
  ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_DROPPED', LEFT(dropped, 255));
END^

DROP EXCEPTION quarvel_drop_refused^
COMMIT^

SET HEADING OFF^
SELECT IIF(RDB$GET_CONTEXT('USER_SESSION', 'QUARVEL_DROPPED') = '',
    'nothing to drop: no routine of these names is declared from quarvel_udr',
    'dropped ' || RDB$GET_CONTEXT('USER_SESSION', 'QUARVEL_DROPPED'))
  FROM RDB$DATABASE^
SET HEADING ON^
SET TERM ; ^
