select 1 as first;
select 'never closed as second;
select 3;
