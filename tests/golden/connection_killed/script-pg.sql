-- The second statement ends its own server session.
select 1 as before_kill;
select pg_terminate_backend(pg_backend_pid());
select 3 as after_kill;
