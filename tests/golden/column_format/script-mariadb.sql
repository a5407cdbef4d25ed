-- Nulls, a memo over two lines and an empty memo.
-- A temporary table: other cases run this script at the same time.
create temporary table g_column (id integer, name varchar(10), note text);
insert into g_column values (1, 'one', 'first line
second line');
insert into g_column values (2, null, '');
insert into g_column values (3, 'three', null);
select id, name, note from g_column order by id;
