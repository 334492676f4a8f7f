-- SPDX-License-Identifier: MIT
-- A PSQL function that calls RandomStr (Firebird 3.0 on); check.sql reads
-- its bytes.
set term ^ ;
create function f_high returns varchar(10) character set octets as
begin
  return RandomStr(5, 10);
end^
set term ; ^
commit;
