#!/usr/bin/env bash
# pg-test-server.sh start|stop DIR
# A throwaway PostgreSQL cluster on 127.0.0.1 in DIR; "start" prints shell exports:
#   WELKOR_PG_PORT, WELKOR_PG_ODBC (an ODBC connection string for the test database).
set -euo pipefail
cmd=$1; dir=$2
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_pg() { if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi; }
case "$cmd" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$dir"
  port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
  as_pg "$PGBIN/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$dir/initdb.log" 2>&1
  as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off" start >/dev/null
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
esac
