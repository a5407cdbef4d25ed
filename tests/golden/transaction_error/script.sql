-- A failed statement inside a transaction leaves the transaction as the database left it:
-- PostgreSQL turns the COMMIT of the aborted transaction into a rollback, SQLite commits
-- the rows that were inserted.
drop table if exists g_tx;
create table g_tx (a int primary key, b varchar(10));
begin;
insert into g_tx values (1, 'first');
insert into g_tx values (2, 'second');
insert into g_tx values (1, 'dup');
commit;
select count(*) as n from g_tx;
drop table g_tx;
