-- SPDX-License-Identifier: MIT
/* A long run of mixed calls of the four deterministic functions, with lengths and ranges
 * that vary from call to call (max <= 255, as both interfaces declare).
 * Its output must be the same, line for line, through either interface.
 * k numbers the results, so that an empty string still makes a line. */
set heading off;
select SetRandSeed(20261218) from rdb$database;
set term ^ ;
execute block returns (k integer, v varchar(300) character set octets) as
  declare i integer = 0;
  declare lo integer;
begin
  k = 0;
  while (i < 400) do
  begin
    lo = mod(i * 37, 120);
    v = cast(GetRandom(mod(i, 5) * 1000 - 2000) as varchar(40)); k = k + 1; suspend;
    v = RandomStr(lo, lo + mod(i * 11, 136)); k = k + 1; suspend;
    v = RandomStrE(lo, lo + mod(i * 13, 136)); k = k + 1; suspend;
    if (mod(i, 97) = 0) then
    begin
      v = SetRandSeed(i * 7919 - 1000000); k = k + 1; suspend;
    end
    i = i + 1;
  end
end^
set term ; ^
