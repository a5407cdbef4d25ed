-- Statements that are no plain SELECT but return rows print them.
drop table if exists g_rows;
create table g_rows (id integer primary key, name varchar(20));
insert into g_rows values (1, 'Into the Void'), (2, 'Pinto'), (3, 'Intolerance');
select name from g_rows where name like 'Into%' order by id;
with q(n) as (select 1 union all select 2) select n from q;
values (1, 2), (3, 4);
pragma user_version = 7;
pragma user_version;
explain query plan select name from g_rows where id = 2;
drop table g_rows;
