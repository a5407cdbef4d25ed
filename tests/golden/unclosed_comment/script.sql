select 1 as first;
/* never closed
select 2;
