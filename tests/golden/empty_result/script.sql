drop table if exists g_empty;
create table g_empty (id integer, name varchar(30));
select id, name from g_empty;
select id, name from g_empty where id = 1;
drop table g_empty;
