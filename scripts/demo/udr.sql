-- SPDX-License-Identifier: MIT
-- The same five functions through the UDR module, libquarvel_udr.so.
-- sql/quarvel-convert.sql has just converted the legacy declarations in
-- place, under the same names, so the queries of the legacy part run
-- unchanged.
-- The module has a generator of its own, 0 after the server loads it.
set list on;

-- 1. The same seed gives the same numbers and strings as the legacy
--    functions gave.
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
set list off;
with recursive n(i) as (select 1 from rdb$database union all select i + 1 from n where i < 5)
select i as "draw", cast(GetRandom(100) as integer) as "GetRandom(100)" from n;
set list on;
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
select RandomStrE(5, 10) as "RandomStrE(5, 10)" from rdb$database;

-- 2. SQL's conventions: NULL in any argument gives NULL and takes no
--    step, so the first draw after the seed is still 0.
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
select GetRandom(null) as "GetRandom(NULL)" from rdb$database;
select RandomStrE(5, null) as "RandomStrE(5, NULL)" from rdb$database;
select cast(GetRandom(100) as integer) as "GetRandom(100)" from rdb$database;

-- 3. No buffer to overrun: the functions read the size of their declared
--    result, VARCHAR(255), and refuse a request that could not fit (here
--    up to 299 letters) before drawing anything. The error is caught here
--    to show that the sequence did not move: after it, the first draw from
--    seed 0 is still 0.
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
set term ^ ;
execute block returns ("RandomStrE(0, 300)" varchar(60)) as
begin
  "RandomStrE(0, 300)" = RandomStrE(0, 300);
  suspend;
  when gdscode random do
  begin
    "RandomStrE(0, 300)" = 'refused: longer than VARCHAR(255)';
    suspend;
  end
end^
set term ; ^
select cast(GetRandom(100) as integer) as "GetRandom(100)" from rdb$database;
