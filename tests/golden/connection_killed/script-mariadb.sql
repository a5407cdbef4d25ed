-- The second statement ends its own server session.
select 1 as before_kill;
kill connection connection_id();
select 3 as after_kill;
