-- The second statement ends its own server session while a transaction is open.
begin;
select pg_terminate_backend(pg_backend_pid());
select 3 as after_kill;
commit;
