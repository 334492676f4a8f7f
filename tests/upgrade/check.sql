-- SPDX-License-Identifier: MIT
-- Each object of dependents.sql and function.sql from the seed 0, in the
-- order upgrade.py expects the values: the procedure, the function (bytes
-- in hexadecimal), the trigger, the view twice, the computed column, then
-- for the table CHECK and the domain CHECK the draw after the insert, which
-- shows that the CHECK took one step. Rolled back, so it may run again.
set heading off;
select SetRandSeed(0) from rdb$database;
select s from p_letters;
select SetRandSeed(0) from rdb$database;
select f_high() from rdb$database;
select SetRandSeed(0) from rdb$database;
insert into t_trigger (id) values (1) returning s;
select SetRandSeed(0) from rdb$database;
select g from v_draw;
select g from v_draw;
select SetRandSeed(0) from rdb$database;
select c from t_computed;
select SetRandSeed(0) from rdb$database;
insert into t_checked (n) values (1);
select cast(GetRandom(100) as integer) from rdb$database;
select SetRandSeed(0) from rdb$database;
insert into t_domain (n) values (1);
select cast(GetRandom(100) as integer) from rdb$database;
rollback;
