-- SPDX-License-Identifier: MIT
/* Declarations of the UDR string functions with narrow and multi-byte
 * results, and with results they must refuse, for the capacity tests. */
SET TERM ^ ;
-- [routines: RandomStr10 = RandomStr RETURNS VARCHAR(10) CHARACTER SET WIN1251]
CREATE FUNCTION RandomStr10(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(10) CHARACTER SET WIN1251
  EXTERNAL NAME 'quarvel_udr!RandomStr'
  ENGINE UDR^
-- [routines: RandomStrE10 = RandomStrE RETURNS VARCHAR(10) CHARACTER SET NONE]
CREATE FUNCTION RandomStrE10(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(10) CHARACTER SET NONE
  EXTERNAL NAME 'quarvel_udr!RandomStrE'
  ENGINE UDR^
-- 40 bytes in the message, but room for 10 characters only.
-- [routines: RandomStrE10Utf8 = RandomStrE RETURNS VARCHAR(10) CHARACTER SET UTF8]
CREATE FUNCTION RandomStrE10Utf8(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(10) CHARACTER SET UTF8
  EXTERNAL NAME 'quarvel_udr!RandomStrE'
  ENGINE UDR^
-- [routines: RandomStrUtf8 = RandomStr RETURNS VARCHAR(10) CHARACTER SET UTF8]
CREATE FUNCTION RandomStrUtf8(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(10) CHARACTER SET UTF8
  EXTERNAL NAME 'quarvel_udr!RandomStr'
  ENGINE UDR^
-- [routines: RandomStrAscii = RandomStr RETURNS VARCHAR(10) CHARACTER SET ASCII]
CREATE FUNCTION RandomStrAscii(min_length INTEGER, max_length INTEGER)
  RETURNS VARCHAR(10) CHARACTER SET ASCII
  EXTERNAL NAME 'quarvel_udr!RandomStr'
  ENGINE UDR^
-- [routines: RandomStrChar = RandomStr RETURNS CHAR(10) CHARACTER SET NONE]
CREATE FUNCTION RandomStrChar(min_length INTEGER, max_length INTEGER)
  RETURNS CHAR(10) CHARACTER SET NONE
  EXTERNAL NAME 'quarvel_udr!RandomStr'
  ENGINE UDR^
SET TERM ; ^
COMMIT;
