-- A provider message of two lines: the table name holds a line break.
select * from `no
such`;
select 2 as after;
