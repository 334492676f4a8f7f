-- SPDX-License-Identifier: MIT
/*
 * Converts a database's legacy declarations of quarvel's five functions
 * (DECLARE EXTERNAL FUNCTION ... MODULE_NAME 'quarvel') to the UDR module
 * libquarvel_udr.so in place, and declares the routines that the legacy set
 * lacks: the rows procedures RandomRows and RandomRowsE, the seeded
 * GetRandomAt, SeededRows and SeededRowsE, and the keyed and distribution
 * functions PermuteAt, InSample, GetRandomNormal, GetRandomExponential,
 * GetRandomNormalAt and GetRandomExponentialAt. Run it on the database as
 * SYSDBA or the database's owner, with no other connection open:
 *
 *   isql-fb -u SYSDBA -i sql/quarvel-convert.sql DATABASE
 *
 * Firebird 3.0 or later, with libquarvel_udr.so installed where the server
 * finds it (the "path" of UDR_config in plugins.conf). A database of
 * Firebird 2.5 is backed up there and restored on the newer server first
 * (docs/upgrade.md).
 *
 * What it does, in one transaction that either commits all of it or
 * nothing:
 *   - finds every legacy declaration whose entry point is one of GetRandom,
 *     SetRandSeed, InitRandom, RandomStr and RandomStrE in the module named
 *     below, under whatever SQL name it was declared;
 *   - refuses, changing nothing, while any other attachment is connected
 *     to the database: an open connection keeps the requests it compiled
 *     against the legacy declarations, and after the change those requests
 *     hang a server thread or fail until that connection closes. It looks
 *     in its last statement before the COMMIT; a connection opened after
 *     that look and before the COMMIT is not seen. scripts/convert-
 *     database.sh DATABASE runs this script with every other connection
 *     kept out, which closes that gap (docs/upgrade.md);
 *   - refuses, changing nothing, when the server cannot load the UDR
 *     module, or when a declaration does not have the shape of quarvel's
 *     functions (integer arguments; a CSTRING(n) result for the strings);
 *   - turns each declaration into the UDR function of the same entry point
 *     with ALTER FUNCTION, keeping its SQL name, its argument and result
 *     types (a CSTRING(n) result becomes VARCHAR(n) in the same character
 *     set), its grants and every view, procedure, function, trigger,
 *     computed column and CHECK that uses it;
 *   - declares RandomRows, RandomRowsE, GetRandomAt, SeededRows,
 *     SeededRowsE and the six keyed and distribution functions as
 *     sql/quarvel-udr.sql does, each unless the database
 *     already has a routine, table or view of that name;
 *   - prints what it converted and declared.
 * Run again on a converted database it finds nothing to convert and
 * changes nothing.
 *
 * What changes for callers: NULL in any argument now gives NULL and takes
 * no step (the legacy functions read it as 0), and a string call whose
 * arguments could exceed the declared result raises an error instead of
 * writing past the engine's buffer (docs/udr.md).
 *
 * There is no way back in place: the engine cannot turn a UDR declaration
 * into a legacy one. Take a backup (gbak -b) before running this script;
 * docs/upgrade.md has the way back.
 */

SET BAIL ON;
-- Every statement below, DDL included, stays in one transaction until the
-- COMMIT at the end; any error ends isql, which rolls all of it back.
SET AUTODDL OFF;
SET TERM ^ ;

/* The one setting: the module name of the legacy declarations to convert,
 * as MODULE_NAME gave it. A folder before it and a .so or .dll after it
 * are ignored in both, and case does not matter. Change 'quarvel' here if
 * the module was installed under another file name. */
EXECUTE BLOCK AS
  DECLARE module_name VARCHAR(255) = 'quarvel';
  DECLARE ignored INTEGER;
BEGIN
  ignored = RDB$SET_CONTEXT('USER_TRANSACTION', 'QUARVEL_MODULE', module_name);
END^

/* Only SYSDBA, the owner and RDB$ADMIN see every attachment, and others may
 * not create the refusals' exception below. For them the refusal is a line
 * of output and then an error (the one kind that needs no exception of its
 * own, and that holds only a short text), before anything is made. */
SET HEADING OFF^
EXECUTE BLOCK RETURNS (quarvel_convert VARCHAR(255)) AS
  DECLARE ignored INTEGER;
  DECLARE version VARCHAR(50);
  DECLARE owner VARCHAR(63) CHARACTER SET UTF8;
BEGIN
  -- (Firebird 2.5, refused below in any case, has no MON$OWNER.)
  version = RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION');
  IF (CAST(SUBSTRING(version FROM 1 FOR POSITION('.' IN version) - 1) AS INTEGER) < 3) THEN
    EXIT;
  EXECUTE STATEMENT 'SELECT TRIM(MON$OWNER) FROM MON$DATABASE' INTO owner;
  IF (CURRENT_USER <> 'SYSDBA' AND CURRENT_ROLE <> 'RDB$ADMIN'
      AND CURRENT_USER IS DISTINCT FROM owner) THEN BEGIN
    quarvel_convert = 'quarvel-convert: refused, nothing changed: run it as SYSDBA or as the ' ||
      'database''s owner (or with the role RDB$ADMIN); other users cannot see whether anyone ' ||
      'else is connected.';
    SUSPEND;
    ignored = CAST('quarvel-convert: refused (above)' AS INTEGER);
  END
END^
SET HEADING ON^

/* The refusals' error: made in this transaction and dropped again before
 * the COMMIT, so it never reaches the database. */
CREATE EXCEPTION quarvel_convert_refused 'quarvel-convert: refused'^

/* Firebird 2.5 has no UDR engine; this block, unlike the next, parses
 * there. */
EXECUTE BLOCK AS
  DECLARE version VARCHAR(50);
BEGIN
  version = RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION');
  IF (CAST(SUBSTRING(version FROM 1 FOR POSITION('.' IN version) - 1) AS INTEGER) < 3) THEN
    EXCEPTION quarvel_convert_refused
      'quarvel-convert: refused, nothing changed: this server is Firebird ' || version ||
      ', which has no UDR engine. Back the database up here (gbak -b), restore it on ' ||
      'Firebird 3.0 or later (gbak -c), and run this script there (docs/upgrade.md).';
END^

EXECUTE BLOCK AS
  -- The legacy declaration's module name without folder and suffix, in
  -- lower case: what the setting is compared with.
  DECLARE FUNCTION module_base(module VARCHAR(255)) RETURNS VARCHAR(255)
  AS
    DECLARE base VARCHAR(255);
  BEGIN
    base = LOWER(TRIM(module));
    WHILE (POSITION('/' IN base) > 0) DO
      base = SUBSTRING(base FROM POSITION('/' IN base) + 1);
    WHILE (POSITION('\' IN base) > 0) DO
      base = SUBSTRING(base FROM POSITION('\' IN base) + 1);
    IF (base LIKE '%.so') THEN
      base = SUBSTRING(base FROM 1 FOR CHAR_LENGTH(base) - 3);
    ELSE IF (base LIKE '%.dll') THEN
      base = SUBSTRING(base FROM 1 FOR CHAR_LENGTH(base) - 4);
    RETURN base;
  END

  -- The UDR signature for the legacy declaration fn of entry point entry,
  -- "(arguments) RETURNS type", from the declaration's own types; or, when
  -- the declaration does not have the shape of that function, a sentence
  -- that says why (it never starts with a parenthesis).
  DECLARE FUNCTION udr_signature(fn VARCHAR(63) CHARACTER SET UTF8, entry VARCHAR(20),
      return_position SMALLINT)
    RETURNS VARCHAR(400)
  AS
    DECLARE wanted SMALLINT;
    DECLARE found SMALLINT = 0;
    DECLARE arg_position SMALLINT;
    DECLARE field_type SMALLINT;
    DECLARE sub_type SMALLINT;
    DECLARE scale SMALLINT;
    DECLARE byte_length INTEGER;
    DECLARE characters INTEGER;
    DECLARE charset_id SMALLINT;
    DECLARE charset VARCHAR(63);
    DECLARE width SMALLINT;
    DECLARE type_name VARCHAR(10);
    DECLARE argument_name VARCHAR(63);
    DECLARE arguments VARCHAR(200) = '';
    DECLARE result VARCHAR(200) = '';
  BEGIN
    -- (A sub-function cannot call another here, so the integer types are
    -- read in place: SMALLINT, INTEGER, BIGINT, each with scale 0.)
    -- How many arguments each takes [routines: legacy-argument-counts]
    wanted = DECODE(entry, 'GetRandom', 1, 'SetRandSeed', 1, 'InitRandom', 0, 'RandomStr', 2,
      'RandomStrE', 2);
    -- [end routines]
    IF (entry STARTING WITH 'RandomStr' AND return_position <> 3) THEN
      RETURN 'it does not return its third argument (RETURNS PARAMETER 3)';
    IF (entry NOT STARTING WITH 'RandomStr' AND return_position <> 0) THEN
      RETURN 'it returns one of its arguments';
    FOR SELECT a.RDB$ARGUMENT_POSITION, a.RDB$FIELD_TYPE, a.RDB$FIELD_SUB_TYPE,
        a.RDB$FIELD_SCALE, a.RDB$FIELD_LENGTH, a.RDB$CHARACTER_LENGTH, a.RDB$CHARACTER_SET_ID
      FROM RDB$FUNCTION_ARGUMENTS a
      WHERE a.RDB$FUNCTION_NAME = :fn AND a.RDB$PACKAGE_NAME IS NULL
      ORDER BY a.RDB$ARGUMENT_POSITION
      INTO arg_position, field_type, sub_type, scale, byte_length, characters, charset_id
    DO BEGIN
      IF (arg_position = return_position AND entry STARTING WITH 'RandomStr') THEN BEGIN
        -- The buffer the function writes into: CSTRING(n) becomes VARCHAR(n).
        IF (field_type <> 40) THEN
          RETURN 'its result is not a CSTRING';
        SELECT TRIM(RDB$CHARACTER_SET_NAME), RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS
          WHERE RDB$CHARACTER_SET_ID = COALESCE(:charset_id, 0)
          INTO charset, width;
        characters = COALESCE(characters, byte_length / width);
        IF (characters * width > 32765) THEN
          RETURN 'its result CSTRING(' || characters || ') is longer than a VARCHAR may be';
        IF (entry = 'RandomStr' AND (width <> 1 OR charset = 'ASCII')) THEN
          RETURN 'its result is in ' || charset || ', which cannot hold the bytes 0xC0 .. 0xFE;' ||
            ' RandomStr needs a single-byte character set other than ASCII (WIN1251, NONE, ...)';
        result = 'VARCHAR(' || characters || ') CHARACTER SET ' || charset;
      END ELSE IF (arg_position = return_position) THEN BEGIN
        type_name = IIF(COALESCE(scale, 0) = 0 AND COALESCE(sub_type, 0) = 0,
          TRIM(DECODE(field_type, 7, 'SMALLINT', 8, 'INTEGER', 16, 'BIGINT')), NULL);
        IF (entry = 'GetRandom' AND field_type <> 27) THEN
          RETURN 'its result is not DOUBLE PRECISION';
        IF (entry <> 'GetRandom' AND type_name IS NULL) THEN
          RETURN 'its result is not an integer';
        result = IIF(entry = 'GetRandom', 'DOUBLE PRECISION', type_name);
      END ELSE BEGIN
        found = found + 1;
        type_name = IIF(COALESCE(scale, 0) = 0 AND COALESCE(sub_type, 0) = 0,
          TRIM(DECODE(field_type, 7, 'SMALLINT', 8, 'INTEGER', 16, 'BIGINT')), NULL);
        IF (type_name IS NULL) THEN
          RETURN 'its argument ' || found || ' is not an integer';
        -- The name of each one's argument found [routines: legacy-argument-names]
        argument_name = TRIM(DECODE(entry,
          'GetRandom', DECODE(found, 1, 'range'),
          'SetRandSeed', DECODE(found, 1, 'seed'),
          'RandomStr', DECODE(found, 1, 'min_length', 2, 'max_length'),
          'RandomStrE', DECODE(found, 1, 'min_length', 2, 'max_length')));
        -- [end routines]
        arguments = IIF(found = 1, arguments, arguments || ', ') || argument_name || ' ' ||
          type_name;
      END
    END
    IF (found <> wanted) THEN
      RETURN 'it takes ' || found || ' arguments; ' || entry || ' takes ' || wanted;
    IF (result = '') THEN
      RETURN 'its result is not declared';
    RETURN '(' || arguments || ') RETURNS ' || result;
  END

  -- The SQL name fn as it must appear in a statement: in double quotes in
  -- dialect 3 (so that any name works), as it is in dialect 1, which has
  -- no quoted names.
  DECLARE FUNCTION sql_name(fn VARCHAR(63) CHARACTER SET UTF8, dialect SMALLINT)
    RETURNS VARCHAR(130) CHARACTER SET UTF8
  AS
  BEGIN
    IF (dialect = 1) THEN
      RETURN fn;
    RETURN '"' || REPLACE(fn, '"', '""') || '"';
  END

  DECLARE wanted_module VARCHAR(255);
  DECLARE dialect SMALLINT;
  DECLARE fn VARCHAR(63) CHARACTER SET UTF8;
  DECLARE entry VARCHAR(255);
  DECLARE module VARCHAR(255);
  DECLARE return_position SMALLINT;
  DECLARE signature VARCHAR(400);
  DECLARE kind VARCHAR(10);
  DECLARE problems VARCHAR(1000) = '';
  DECLARE candidates INTEGER = 0;
  DECLARE probe DOUBLE PRECISION;
  DECLARE line VARCHAR(255);
  DECLARE lines INTEGER = 0;
  DECLARE ignored INTEGER;
  -- The legacy declarations of the five entry points in the module of the
  -- setting: read once to check them all, once more to convert them.
  DECLARE legacy CURSOR FOR (
    SELECT TRIM(f.RDB$FUNCTION_NAME) AS fn, TRIM(f.RDB$ENTRYPOINT) AS entry,
        f.RDB$MODULE_NAME AS module, f.RDB$RETURN_ARGUMENT AS return_position
      FROM RDB$FUNCTIONS f
      WHERE f.RDB$MODULE_NAME IS NOT NULL AND f.RDB$ENGINE_NAME IS NULL
        AND f.RDB$PACKAGE_NAME IS NULL
        AND TRIM(f.RDB$ENTRYPOINT)
          -- The legacy module's entry points [routines: legacy-entries]
          IN ('GetRandom', 'SetRandSeed', 'InitRandom', 'RandomStr', 'RandomStrE')
          -- [end routines]
        AND module_base(f.RDB$MODULE_NAME) = :wanted_module
      ORDER BY f.RDB$FUNCTION_NAME);
BEGIN
  wanted_module = module_base(RDB$GET_CONTEXT('USER_TRANSACTION', 'QUARVEL_MODULE'));
  SELECT MON$SQL_DIALECT FROM MON$DATABASE INTO dialect;

  -- 1. Every declaration has the shape of its function.
  OPEN legacy;
  WHILE (TRUE) DO BEGIN
    FETCH legacy INTO fn, entry, module, return_position;
    IF (ROW_COUNT = 0) THEN LEAVE;
    candidates = candidates + 1;
    signature = udr_signature(fn, entry, return_position);
    IF (signature NOT STARTING WITH '(') THEN
      problems = LEFT(problems || ' ' || fn || ' (' || entry || '): ' || signature || '.', 900);
  END
  CLOSE legacy;
  IF (problems <> '') THEN
    EXCEPTION quarvel_convert_refused
      'quarvel-convert: refused, nothing changed: these declarations do not have the shape of ' ||
      'quarvel''s functions:' || problems || ' Correct or drop them, then run this script again.';

  IF (candidates = 0) THEN BEGIN
    IF (EXISTS(SELECT * FROM RDB$FUNCTIONS WHERE RDB$ENGINE_NAME = 'UDR'
        AND RDB$ENTRYPOINT STARTING WITH 'quarvel_udr!')) THEN BEGIN
      ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_LINE_1',
        'nothing to convert: no legacy declarations of module ''' || wanted_module ||
        ''' are left; the UDR declarations stay as they are');
      ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_LINES', 1);
      EXIT;
    END
    -- Legacy declarations of the same entry points in modules of other
    -- names: most likely quarvel.so installed under another file name.
    FOR SELECT DISTINCT module_base(f.RDB$MODULE_NAME) FROM RDB$FUNCTIONS f
      WHERE f.RDB$MODULE_NAME IS NOT NULL AND f.RDB$ENGINE_NAME IS NULL
        AND f.RDB$PACKAGE_NAME IS NULL
        AND TRIM(f.RDB$ENTRYPOINT)
          -- [routines: legacy-entries]
          IN ('GetRandom', 'SetRandSeed', 'InitRandom', 'RandomStr', 'RandomStrE')
          -- [end routines]
      INTO module
    DO
      problems = LEFT(problems || ', ''' || module || '''', 500);
    problems = SUBSTRING(problems FROM 3);
    IF (problems <> '') THEN
      EXCEPTION quarvel_convert_refused
        'quarvel-convert: refused, nothing changed: the database has no legacy declaration of ' ||
        'quarvel''s functions in a module named ''' || wanted_module || ''', the module_name ' ||
        'setting at the top of this script, but declares their entry points in the module ' ||
        problems || '. If that is quarvel under another file name, set module_name to it in a ' ||
        'copy of this script (scripts/convert-database.sh --module NAME does that), then run it ' ||
        'again.';
    EXCEPTION quarvel_convert_refused
      'quarvel-convert: refused, nothing changed: the database has no legacy declaration of ' ||
      'quarvel''s functions in a module named ''' || wanted_module || ''' (the setting at the top ' ||
      'of this script) and no UDR declaration of them. To declare the UDR functions in a database ' ||
      'that has none, run sql/quarvel-udr.sql.';
  END

  -- 3. The server loads the UDR module: a NULL argument takes no step, so
  -- this draws nothing from the generator.
  BEGIN
    EXECUTE STATEMENT 'CREATE FUNCTION quarvel_convert_probe (range INTEGER) ' ||
      'RETURNS DOUBLE PRECISION EXTERNAL NAME ''quarvel_udr!GetRandom'' ENGINE UDR';
    EXECUTE STATEMENT 'SELECT quarvel_convert_probe(NULL) FROM RDB$DATABASE' INTO probe;
    EXECUTE STATEMENT 'DROP FUNCTION quarvel_convert_probe';
    WHEN ANY DO
      EXCEPTION quarvel_convert_refused
        'quarvel-convert: refused, nothing changed: the server cannot load the UDR module ' ||
        'quarvel_udr (error ' || SQLCODE || '). Install libquarvel_udr.so in the folder that the ' ||
        '"path" of UDR_config in the server''s plugins.conf names (copy it, do not link it), ' ||
        'then run this script again.';
  END

  -- 4. The conversion, declaration by declaration.
  OPEN legacy;
  WHILE (TRUE) DO BEGIN
    FETCH legacy INTO fn, entry, module, return_position;
    IF (ROW_COUNT = 0) THEN LEAVE;
    signature = udr_signature(fn, entry, return_position);
    EXECUTE STATEMENT 'ALTER FUNCTION ' || sql_name(fn, dialect) || ' ' || signature ||
      ' EXTERNAL NAME ''quarvel_udr!' || entry || ''' ENGINE UDR';
    lines = lines + 1;
    line = LEFT('converted ' || fn || ': legacy ' || entry || ' of ''' || TRIM(module) ||
      ''' -> UDR quarvel_udr!' || entry || ' ' || signature, 255);
    ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_LINE_' || lines, line);
  END
  CLOSE legacy;

  -- 5. The routines the legacy set lacks, as sql/quarvel-udr.sql declares
  -- them: the rows procedures, the seeded function and procedures, and the
  -- keyed and distribution functions.
  FOR SELECT TRIM(n.kind), TRIM(n.name), TRIM(n.entry), TRIM(n.signature) FROM (
      -- The routines the legacy set lacks [routines: conversion-declarations]
      SELECT 'PROCEDURE' AS kind, 'RANDOMROWS' AS name, 'RandomRows' AS entry,
        '(row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER) ' ||
        'RETURNS (row_num INTEGER, num DOUBLE PRECISION, ' ||
        'str VARCHAR(255) CHARACTER SET WIN1251)' AS signature FROM RDB$DATABASE
      UNION ALL
      SELECT 'PROCEDURE', 'RANDOMROWSE', 'RandomRowsE',
        '(row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER) ' ||
        'RETURNS (row_num INTEGER, num DOUBLE PRECISION, ' ||
        'str VARCHAR(255) CHARACTER SET NONE)' FROM RDB$DATABASE
      UNION ALL
      SELECT 'FUNCTION', 'GETRANDOMAT', 'GetRandomAt',
        '(seed INTEGER, n BIGINT, range INTEGER) RETURNS DOUBLE PRECISION DETERMINISTIC' FROM RDB$DATABASE
      UNION ALL
      SELECT 'PROCEDURE', 'SEEDEDROWS', 'SeededRows',
        '(seed INTEGER, first_row BIGINT, row_total INTEGER, range INTEGER, ' ||
        'min_length INTEGER, max_length INTEGER) RETURNS (row_num BIGINT, ' ||
        'num DOUBLE PRECISION, str VARCHAR(255) CHARACTER SET WIN1251)' FROM RDB$DATABASE
      UNION ALL
      SELECT 'PROCEDURE', 'SEEDEDROWSE', 'SeededRowsE',
        '(seed INTEGER, first_row BIGINT, row_total INTEGER, range INTEGER, ' ||
        'min_length INTEGER, max_length INTEGER) RETURNS (row_num BIGINT, ' ||
        'num DOUBLE PRECISION, str VARCHAR(255) CHARACTER SET NONE)' FROM RDB$DATABASE
      UNION ALL
      SELECT 'FUNCTION', 'PERMUTEAT', 'PermuteAt',
        '(seed INTEGER, i BIGINT, size BIGINT) RETURNS BIGINT' FROM RDB$DATABASE
      UNION ALL
      SELECT 'FUNCTION', 'INSAMPLE', 'InSample',
        '(seed INTEGER, key BIGINT, fraction DOUBLE PRECISION) RETURNS BOOLEAN' FROM RDB$DATABASE
      UNION ALL
      SELECT 'FUNCTION', 'GETRANDOMNORMAL', 'GetRandomNormal',
        '(mean DOUBLE PRECISION, stddev DOUBLE PRECISION) RETURNS DOUBLE PRECISION' FROM RDB$DATABASE
      UNION ALL
      SELECT 'FUNCTION', 'GETRANDOMEXPONENTIAL', 'GetRandomExponential',
        '(mean DOUBLE PRECISION) RETURNS DOUBLE PRECISION' FROM RDB$DATABASE
      UNION ALL
      SELECT 'FUNCTION', 'GETRANDOMNORMALAT', 'GetRandomNormalAt',
        '(seed INTEGER, n BIGINT, mean DOUBLE PRECISION, stddev DOUBLE PRECISION) ' ||
        'RETURNS DOUBLE PRECISION' FROM RDB$DATABASE
      UNION ALL
      SELECT 'FUNCTION', 'GETRANDOMEXPONENTIALAT', 'GetRandomExponentialAt',
        '(seed INTEGER, n BIGINT, mean DOUBLE PRECISION) RETURNS DOUBLE PRECISION' FROM RDB$DATABASE
      -- [end routines]
      ) n
    INTO kind, fn, entry, signature
  DO BEGIN
    -- A dialect-1 database has no BIGINT: DOUBLE PRECISION, as
    -- sql/quarvel-udr.sql declares them there.
    IF (dialect = 1) THEN
      signature = REPLACE(signature, 'BIGINT', 'DOUBLE PRECISION');
    lines = lines + 1;
    IF (EXISTS(SELECT * FROM RDB$PROCEDURES p WHERE p.RDB$PROCEDURE_NAME = :fn
          AND p.RDB$PACKAGE_NAME IS NULL AND p.RDB$ENGINE_NAME = 'UDR'
          AND TRIM(p.RDB$ENTRYPOINT) = 'quarvel_udr!' || :entry)
        OR EXISTS(SELECT * FROM RDB$FUNCTIONS f WHERE f.RDB$FUNCTION_NAME = :fn
          AND f.RDB$PACKAGE_NAME IS NULL AND f.RDB$ENGINE_NAME = 'UDR'
          AND TRIM(f.RDB$ENTRYPOINT) = 'quarvel_udr!' || :entry)) THEN
      line = 'kept ' || fn || ': already declared from quarvel_udr';
    ELSE IF (EXISTS(SELECT * FROM RDB$PROCEDURES p WHERE p.RDB$PROCEDURE_NAME = :fn
          AND p.RDB$PACKAGE_NAME IS NULL)
        OR EXISTS(SELECT * FROM RDB$FUNCTIONS f WHERE f.RDB$FUNCTION_NAME = :fn
          AND f.RDB$PACKAGE_NAME IS NULL)
        OR EXISTS(SELECT * FROM RDB$RELATIONS r WHERE r.RDB$RELATION_NAME = :fn)) THEN
      line = 'left out ' || fn || ': the database has a routine, table or view of its own ' ||
        'of that name';
    ELSE BEGIN
      EXECUTE STATEMENT 'CREATE ' || kind || ' ' || entry || ' ' || signature ||
        ' EXTERNAL NAME ''quarvel_udr!' || entry || ''' ENGINE UDR';
      line = 'declared ' || fn || ': UDR quarvel_udr!' || entry;
    END
    ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_LINE_' || lines, line);
  END
  ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_LINES', lines);
  ignored = RDB$SET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_CHANGED', '1');
END^

/* 6. The last statement before the COMMIT: nobody else is connected, read
 * from a fresh snapshot of MON$ATTACHMENTS (an autonomous transaction's:
 * this transaction's own would be as old as its first read), so that the
 * only gap left is the COMMIT itself. scripts/convert-database.sh, which
 * closes that gap with its guard trigger, sets QUARVEL_CONVERT_WAIT: the
 * seconds to wait for the attachments it ended to be gone; run alone, the
 * script looks once. The guard is dropped after the look, in this
 * transaction, so that it goes exactly when the conversion commits (an
 * attachment that begins meanwhile waits for the COMMIT, then finds no
 * guard and the new declarations). A database with nothing to convert
 * needs no check. */
EXECUTE BLOCK AS
  DECLARE wait_seconds INTEGER;
  DECLARE probe INTEGER;
  DECLARE started TIMESTAMP;
  DECLARE others VARCHAR(1000);
  DECLARE other_count INTEGER;
  DECLARE who VARCHAR(300);
BEGIN
  IF (RDB$GET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_CHANGED') = '1') THEN BEGIN
    -- The guard must be in force: a new attachment of this database, made
    -- here, must be refused. (Firebird 6.0.0.2123 was seen admitting every
    -- new attachment for a while after the guard was committed.)
    IF (EXISTS(SELECT * FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'QUARVEL_CONVERT_GUARD')) THEN BEGIN
      probe = NULL;
      BEGIN
        EXECUTE STATEMENT 'SELECT 1 FROM RDB$DATABASE'
          ON EXTERNAL DATA SOURCE RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') INTO probe;
        WHEN ANY DO
          probe = NULL;
      END
      IF (probe IS NOT NULL) THEN
        EXCEPTION quarvel_convert_refused
          'quarvel-convert: refused, nothing changed: the guard trigger QUARVEL_CONVERT_GUARD ' ||
          'is committed, yet this server admitted a new attachment; other connections could ' ||
          'come in before the COMMIT. Run the conversion again.';
    END
    wait_seconds = COALESCE(CAST(RDB$GET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_WAIT') AS INTEGER), 0);
    started = CAST('NOW' AS TIMESTAMP);
    WHILE (TRUE) DO BEGIN
      others = '';
      other_count = 0;
      IN AUTONOMOUS TRANSACTION DO
        FOR SELECT 'attachment ' || a.MON$ATTACHMENT_ID || ' (' || TRIM(COALESCE(a.MON$USER, '?')) ||
            COALESCE(' from ' || TRIM(a.MON$REMOTE_ADDRESS), '') ||
            COALESCE(', ' || TRIM(a.MON$REMOTE_PROCESS), '') || ')'
          FROM MON$ATTACHMENTS a
          WHERE a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND a.MON$SYSTEM_FLAG = 0
          ORDER BY a.MON$ATTACHMENT_ID
          INTO who
        DO BEGIN
          other_count = other_count + 1;
          IF (other_count <= 5) THEN
            others = IIF(other_count = 1, others, others || ', ') || LEFT(who, 150);
        END
      IF (other_count = 0 OR DATEDIFF(MILLISECOND FROM started TO CAST('NOW' AS TIMESTAMP))
          >= wait_seconds * 1000) THEN
        LEAVE;
    END
    IF (other_count > 0) THEN
      EXCEPTION quarvel_convert_refused
        'quarvel-convert: refused, nothing changed: ' || other_count || ' other ' ||
        TRIM(IIF(other_count = 1, 'attachment is', 'attachments are')) ||
        ' connected to this database: ' || IIF(other_count > 5, others || ', ...', others) ||
        '. An open connection keeps the requests it compiled against the legacy declarations; ' ||
        'after the change those requests hang a server thread or fail until it disconnects. ' ||
        'Close those connections, or convert with scripts/convert-database.sh DATABASE, ' ||
        'which keeps every other connection out for the run.';
  END
  IF (EXISTS(SELECT * FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'QUARVEL_CONVERT_GUARD')) THEN
    EXECUTE STATEMENT 'DROP TRIGGER QUARVEL_CONVERT_GUARD';
  IF (EXISTS(SELECT * FROM RDB$EXCEPTIONS WHERE RDB$EXCEPTION_NAME = 'QUARVEL_CONVERT_BUSY')) THEN
    EXECUTE STATEMENT 'DROP EXCEPTION QUARVEL_CONVERT_BUSY';
  EXECUTE STATEMENT 'DROP EXCEPTION quarvel_convert_refused';
END^
COMMIT^

/* What was converted, now that it is committed. */
SET HEADING OFF^
EXECUTE BLOCK RETURNS (quarvel_convert VARCHAR(255)) AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= CAST(RDB$GET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_LINES') AS INTEGER)) DO BEGIN
    quarvel_convert = RDB$GET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_LINE_' || i);
    SUSPEND;
    i = i + 1;
  END
  IF (RDB$GET_CONTEXT('USER_SESSION', 'QUARVEL_CONVERT_CHANGED') = '1') THEN BEGIN
    quarvel_convert = 'committed; connections opened from now on use the UDR module';
    SUSPEND;
  END
END^
SET HEADING ON^
SET TERM ; ^
COMMIT;
