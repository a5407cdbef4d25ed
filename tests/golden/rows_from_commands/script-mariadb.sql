-- Statements that are no plain SELECT but return rows print them.
-- No VALUES here: MariaDB Connector/ODBC 3.1.15 reports no columns for it and crashes on the next statement.
drop table if exists g_rows;
create table g_rows (id integer primary key, name varchar(20));
insert into g_rows values (1, 'Into the Void'), (2, 'Pinto'), (3, 'Intolerance');
select name from g_rows where name like 'Into%' order by id;
with q(n) as (select 1 union all select 2) select n from q;
show variables like 'autocommit';
explain select name from g_rows where id = 2;
create procedure g_double(inout x integer) select x * 2 as doubled;
set @x = 21;
call g_double(@x);
drop procedure g_double;
drop table g_rows;
