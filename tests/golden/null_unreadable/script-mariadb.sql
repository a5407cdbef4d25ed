-- A NULL and a value that cannot be read as its column's type (there is no 24th hour).
-- A temporary table: other cases run this script at the same time.
create temporary table g_values (id integer, at time, note varchar(10));
insert into g_values values (1, '10:30:00', null);
insert into g_values values (2, '24:00:00', 'x');
select id, at, note from g_values order by id;
