#!/usr/bin/env bash
# pg-test-server.sh start|stop DIR
# A throwaway PostgreSQL cluster on 127.0.0.1 in DIR; "start" prints shell exports:
#   WELKOR_PG_PORT, WELKOR_PG_ODBC (an ODBC connection string for the test database).
#
# pg-test-server.sh start-pair|promote|stop-primary|stop-pair DIR
# A primary and a streaming standby (pg_basebackup -R) on 127.0.0.1 in DIR, each on a free port;
# "start-pair" returns once the standby streams and prints shell exports:
#   WELKOR_PG_PRIMARY_PORT, WELKOR_PG_STANDBY_PORT, WELKOR_PG_PAIR_SOCKET_DIR.
# "stop-primary DIR [fast|immediate]" stops the primary (fast unless told); "promote DIR" makes
# the standby a primary and returns once it takes writes; "stop-pair DIR" stops both and removes DIR.
set -euo pipefail
cmd=$1; dir=$2
tools=$(cd "$(dirname "$0")" && pwd)
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_pg() { if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi; }
# The server's start is tried again on another port when another process took this one first.
free_port() { python3 "$tools/free-port.py"; }
# psql as the superuser over the socket of the server on port $1.
sql_on() { local port=$1; shift; as_pg "$PGBIN/psql" -X -h "$dir" -p "$port" -d postgres -v ON_ERROR_STOP=1 -qAt "$@"; }
# Waits (up to 30 s) until the query on port $1 prints $3.
wait_for() {
  local port=$1 query=$2 want=$3 i
  for i in $(seq 1 300); do
    [ "$(sql_on "$port" -c "$query" 2>/dev/null || true)" = "$want" ] && return 0
    sleep 0.1
  done
  echo "pg-test-server.sh: port $port never answered '$want' to: $query" >&2
  return 1
}
case "$cmd" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$dir"
  as_pg "$PGBIN/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$dir/initdb.log" 2>&1
  # Another process may take the port first: then another one.
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off" \
      start >/dev/null && break
    [ "$attempt" -lt 5 ] || { cat "$dir/server.log" >&2; exit 1; }
  done
  as_pg psql -h "$dir" -p "$port" -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE tester LOGIN PASSWORD 'secret'" -c "CREATE DATABASE testdb OWNER tester" >/dev/null
  echo "export WELKOR_PG_PORT=$port"
  echo "export WELKOR_PG_SOCKET_DIR=$dir"
  echo "export WELKOR_PG_ODBC='Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Database=testdb;Uid=tester;Pwd=secret;'"
  ;;
stop)
  [ -d "$dir/data" ] && as_pg "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
start-pair)
  mkdir -p "$dir"
  [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$dir"
  primary=$(free_port)
  standby=$(free_port)
  while [ "$standby" = "$primary" ]; do standby=$(free_port); done
  # Replication over the socket: initdb's pg_hba.conf trusts local replication connections.
  as_pg "$PGBIN/initdb" -D "$dir/primary" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$dir/initdb.log" 2>&1
  opts="-k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c wal_level=replica -c max_wal_senders=4"
  as_pg "$PGBIN/pg_ctl" -D "$dir/primary" -l "$dir/primary.log" -w -t 30 -o "-p $primary $opts" start >/dev/null
  echo "$primary" >"$dir/primary.port"
  sql_on "$primary" -c "CREATE ROLE tester LOGIN PASSWORD 'secret'" -c "CREATE DATABASE testdb OWNER tester" >/dev/null
  as_pg "$PGBIN/pg_basebackup" -h "$dir" -p "$primary" -U postgres -D "$dir/standby" -R -X stream \
    --checkpoint=fast >"$dir/basebackup.log" 2>&1
  as_pg "$PGBIN/pg_ctl" -D "$dir/standby" -l "$dir/standby.log" -w -t 30 -o "-p $standby $opts" start >/dev/null
  echo "$standby" >"$dir/standby.port"
  wait_for "$primary" "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'" 1
  wait_for "$standby" "SELECT pg_is_in_recovery()" t
  echo "export WELKOR_PG_PRIMARY_PORT=$primary"
  echo "export WELKOR_PG_STANDBY_PORT=$standby"
  echo "export WELKOR_PG_PAIR_SOCKET_DIR=$dir"
  ;;
stop-primary)
  mode=${3:-fast}
  case "$mode" in fast|immediate) ;; *) echo "pg-test-server.sh: stop mode fast or immediate" >&2; exit 2 ;; esac
  as_pg "$PGBIN/pg_ctl" -D "$dir/primary" -m "$mode" -w -t 30 stop >/dev/null
  ;;
promote)
  as_pg "$PGBIN/pg_ctl" -D "$dir/standby" -w -t 30 promote >/dev/null
  wait_for "$(cat "$dir/standby.port")" "SELECT pg_is_in_recovery()" f
  ;;
stop-pair)
  for node in standby primary; do
    [ -d "$dir/$node" ] && as_pg "$PGBIN/pg_ctl" -D "$dir/$node" -m immediate -w stop >/dev/null 2>&1 || true
  done
  rm -rf "$dir"
  ;;
*)
  echo "pg-test-server.sh: unknown command $cmd" >&2
  exit 2
  ;;
esac
