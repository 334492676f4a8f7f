-- SPDX-License-Identifier: MIT
-- One object of each kind that can call quarvel's functions and that a
-- change of their declarations must keep working: a domain CHECK, a table
-- CHECK, a computed column, a view, a selectable procedure and a trigger
-- (check.sql calls each). Plain SQL of Firebird 2.5, so that a database of
-- that version carries them into its backup; function.sql adds a PSQL
-- function where the engine has them (3.0 on).
create domain d_checked integer check (value < GetRandom(100) + 1000);
create table t_checked (n integer check (n < GetRandom(100) + 1000));
create table t_domain (n d_checked);
create table t_computed (id integer, c computed by (cast(GetRandom(100) as integer)));
create table t_trigger (id integer, s varchar(20));
create view v_draw (g) as select cast(GetRandom(100) as integer) from rdb$database;
set term ^ ;
create procedure p_letters returns (s varchar(255)) as
begin
  s = RandomStrE(5, 10);
  suspend;
end^
create trigger t_trigger_bi for t_trigger before insert as
begin
  new.s = RandomStrE(5, 10);
end^
set term ; ^
insert into t_computed (id) values (1);
commit;
