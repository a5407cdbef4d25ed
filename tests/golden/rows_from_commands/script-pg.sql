-- Statements that are no plain SELECT but return rows print them.
drop table if exists g_rows;
create table g_rows (id integer primary key, name varchar(20));
insert into g_rows values (1, 'Into the Void'), (2, 'Pinto'), (3, 'Intolerance');
select name from g_rows where name like 'Into%' order by id;
with q(n) as (select 1 union all select 2) select n from q;
values (1, 2), (3, 4);
show standard_conforming_strings;
explain select 1;
create procedure g_double(inout x integer) language sql as 'select x * 2';
call g_double(21);
drop procedure g_double;
drop table g_rows;
