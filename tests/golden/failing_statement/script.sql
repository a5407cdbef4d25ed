-- The second of three statements fails.
select 1 as first;
select * from g_no_such_table;
select 3 as third;
