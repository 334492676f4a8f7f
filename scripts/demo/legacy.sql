-- SPDX-License-Identifier: MIT
-- quarvel's five functions called from SQL in Firebird. Each statement
-- calls a function once per row: the engine evaluates the columns of one
-- row from right to left, so rows, not columns, keep the order of calls.
set list on;

-- 1. A reproducible sequence. SetRandSeed sets the generator's state and
--    returns the seed; five draws below 100 follow.
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
set list off;
with recursive n(i) as (select 1 from rdb$database union all select i + 1 from n where i < 5)
select i as "draw", cast(GetRandom(100) as integer) as "GetRandom(100)" from n;

-- The same seed gives the same five numbers again.
set list on;
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
set list off;
with recursive n(i) as (select 1 from rdb$database union all select i + 1 from n where i < 5)
select i as "draw", cast(GetRandom(100) as integer) as "GetRandom(100)" from n;

-- 2. A fraction in [0, 1): GetRandom(0). From seed -1 it is always the
--    same one.
set list on;
select SetRandSeed(-1) as "SetRandSeed(-1) returns" from rdb$database;
select GetRandom(0) as "GetRandom(0)" from rdb$database;

-- 3. Strings of min to max - 1 characters. RandomStrE: Latin letters.
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
select RandomStrE(5, 10) as "RandomStrE(5, 10)" from rdb$database;

-- RandomStr: the bytes 0xC0 to 0xFE, declared as WIN1251, where they are
-- the Cyrillic letters from А to ю (shown here converted to UTF-8).
select SetRandSeed(0) as "SetRandSeed(0) returns" from rdb$database;
select RandomStr(5, 10) as "RandomStr(5, 10)" from rdb$database;

-- 4. Seeding from the clock. InitRandom sets the state to the milliseconds
--    since UTC midnight and returns 0; the draws after it change from run
--    to run.
select InitRandom() as "InitRandom() returns" from rdb$database;
set list off;
with recursive n(i) as (select 1 from rdb$database union all select i + 1 from n where i < 3)
select i as "draw", cast(GetRandom(1000000) as integer) as "GetRandom(1000000)" from n;
