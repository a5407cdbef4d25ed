-- A query and an update.
drop table if exists g_query_update;
create table g_query_update (id integer primary key, name varchar(20), price numeric(10,2));
insert into g_query_update values (1, 'alpha', 1.5), (2, 'beta', 20), (3, 'gamma', 300.25);
select id, name, price from g_query_update order by id;
update g_query_update set price = price * 2 where id > 1;
select name, price from g_query_update where id = 3;
drop table g_query_update;
