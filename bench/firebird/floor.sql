-- SPDX-License-Identifier: MIT
/* The in-host benchmark's constant-row UDR procedure (floor_udr.cpp), on
 * the databases of bench/firebird/rows.py. */
SET TERM ^ ;
CREATE PROCEDURE ConstantRows(row_total INTEGER)
  RETURNS (row_num BIGINT, num DOUBLE PRECISION, str VARCHAR(255) CHARACTER SET NONE)
  EXTERNAL NAME 'quarvel_bench_floor!ConstantRows' ENGINE UDR^
SET TERM ; ^
COMMIT;
