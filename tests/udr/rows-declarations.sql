-- SPDX-License-Identifier: MIT
/* Declarations for the rows procedures' tests (rows.py, seeded.py): long
 * results for both the procedures and the string functions they are
 * compared with, and results the procedures must refuse. */
SET TERM ^ ;
-- [routines: RandomStrLong = RandomStr RETURNS VARCHAR(32765) CHARACTER SET WIN1251]
CREATE FUNCTION RandomStrLong(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(32765) CHARACTER SET WIN1251
  EXTERNAL NAME 'quarvel_udr!RandomStr'
  ENGINE UDR^
-- [routines: RandomStrELong = RandomStrE RETURNS VARCHAR(32765) CHARACTER SET NONE]
CREATE FUNCTION RandomStrELong(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(32765) CHARACTER SET NONE
  EXTERNAL NAME 'quarvel_udr!RandomStrE'
  ENGINE UDR^
-- [routines: RandomRowsLong = RandomRows RETURNS (row_num INTEGER, num DOUBLE PRECISION, str VARCHAR(32765) CHARACTER SET WIN1251)]
CREATE PROCEDURE RandomRowsLong(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str VARCHAR(32765) CHARACTER SET WIN1251)
  EXTERNAL NAME 'quarvel_udr!RandomRows'
  ENGINE UDR^
-- [routines: RandomRowsELong = RandomRowsE RETURNS (row_num INTEGER, num DOUBLE PRECISION, str VARCHAR(32765) CHARACTER SET NONE)]
CREATE PROCEDURE RandomRowsELong(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str VARCHAR(32765) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_udr!RandomRowsE'
  ENGINE UDR^
-- 40 bytes in the message, but room for 10 characters only.
-- [routines: RandomRowsE10Utf8 = RandomRowsE RETURNS (row_num INTEGER, num DOUBLE PRECISION, str VARCHAR(10) CHARACTER SET UTF8)]
CREATE PROCEDURE RandomRowsE10Utf8(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str VARCHAR(10) CHARACTER SET UTF8)
  EXTERNAL NAME 'quarvel_udr!RandomRowsE'
  ENGINE UDR^
-- [routines: RandomRowsUtf8 = RandomRows RETURNS (row_num INTEGER, num DOUBLE PRECISION, str VARCHAR(10) CHARACTER SET UTF8)]
CREATE PROCEDURE RandomRowsUtf8(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str VARCHAR(10) CHARACTER SET UTF8)
  EXTERNAL NAME 'quarvel_udr!RandomRows'
  ENGINE UDR^
-- [routines: RandomRowsChar = RandomRowsE RETURNS (row_num INTEGER, num DOUBLE PRECISION, str CHAR(10) CHARACTER SET NONE)]
CREATE PROCEDURE RandomRowsChar(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str CHAR(10) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_udr!RandomRowsE'
  ENGINE UDR^
-- [routines: RandomRowsBigint = RandomRowsE RETURNS (row_num BIGINT, num DOUBLE PRECISION, str VARCHAR(10) CHARACTER SET NONE)]
CREATE PROCEDURE RandomRowsBigint(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num BIGINT, num DOUBLE PRECISION,
    str VARCHAR(10) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_udr!RandomRowsE'
  ENGINE UDR^
-- [routines: RandomRowsTwo = RandomRows RETURNS (row_num INTEGER, str VARCHAR(10) CHARACTER SET NONE)]
CREATE PROCEDURE RandomRowsTwo(row_total INTEGER, range INTEGER,
    min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, str VARCHAR(10) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_udr!RandomRows'
  ENGINE UDR^
-- The seeded procedures: long results for the rows compared with RandomRows
-- and for the longest skip, and results they must refuse.
-- [routines: SeededRowsLong = SeededRows RETURNS (row_num BIGINT, num DOUBLE PRECISION, str VARCHAR(32765) CHARACTER SET WIN1251)]
CREATE PROCEDURE SeededRowsLong(seed INTEGER, first_row BIGINT,
    row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
  RETURNS (row_num BIGINT, num DOUBLE PRECISION,
    str VARCHAR(32765) CHARACTER SET WIN1251)
  EXTERNAL NAME 'quarvel_udr!SeededRows'
  ENGINE UDR^
-- [routines: SeededRowsELong = SeededRowsE RETURNS (row_num BIGINT, num DOUBLE PRECISION, str VARCHAR(32765) CHARACTER SET NONE)]
CREATE PROCEDURE SeededRowsELong(seed INTEGER, first_row BIGINT,
    row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
  RETURNS (row_num BIGINT, num DOUBLE PRECISION,
    str VARCHAR(32765) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_udr!SeededRowsE'
  ENGINE UDR^
-- [routines: SeededRowsE10Utf8 = SeededRowsE RETURNS (row_num BIGINT, num DOUBLE PRECISION, str VARCHAR(10) CHARACTER SET UTF8)]
CREATE PROCEDURE SeededRowsE10Utf8(seed INTEGER, first_row BIGINT,
    row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
  RETURNS (row_num BIGINT, num DOUBLE PRECISION,
    str VARCHAR(10) CHARACTER SET UTF8)
  EXTERNAL NAME 'quarvel_udr!SeededRowsE'
  ENGINE UDR^
-- [routines: SeededRowsUtf8 = SeededRows RETURNS (row_num BIGINT, num DOUBLE PRECISION, str VARCHAR(10) CHARACTER SET UTF8)]
CREATE PROCEDURE SeededRowsUtf8(seed INTEGER, first_row BIGINT,
    row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
  RETURNS (row_num BIGINT, num DOUBLE PRECISION,
    str VARCHAR(10) CHARACTER SET UTF8)
  EXTERNAL NAME 'quarvel_udr!SeededRows'
  ENGINE UDR^
-- [routines: SeededRowsInteger = SeededRowsE RETURNS (row_num INTEGER, num DOUBLE PRECISION, str VARCHAR(10) CHARACTER SET NONE)]
CREATE PROCEDURE SeededRowsInteger(seed INTEGER, first_row BIGINT,
    row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
  RETURNS (row_num INTEGER, num DOUBLE PRECISION,
    str VARCHAR(10) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_udr!SeededRowsE'
  ENGINE UDR^
SET TERM ; ^
COMMIT;
