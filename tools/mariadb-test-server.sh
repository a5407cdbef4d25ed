#!/usr/bin/env bash
# mariadb-test-server.sh start|stop DIR
# A throwaway MariaDB server on 127.0.0.1 in DIR; "start" prints shell exports:
#   WELKOR_MARIADB_PORT, WELKOR_MARIADB_SOCKET, WELKOR_MARIADB_ODBC (an ODBC connection string
#   for the test database).
set -euo pipefail
cmd=$1; dir=$2
tools=$(cd "$(dirname "$0")" && pwd)
is_root() { [ "$(id -u)" -eq 0 ]; }
user_args=()
is_root && user_args=(--user=mysql)
case "$cmd" in
start)
  # A temporary folder of its own: a starting server deletes every "#sql*" file in its
  # temporary folder, and in a shared /tmp those are the open temporary tables of the other
  # test servers running at the same time (they then fail or crash).
  mkdir -p "$dir/tmp"
  ! is_root || chown mysql:mysql "$dir" "$dir/tmp"
  (cd / && mariadb-install-db --no-defaults "${user_args[@]}" --datadir="$dir/data" --skip-test-db \
    --auth-root-authentication-method=socket >"$dir/install.log" 2>&1)
  # Another process may take the port between the check and the bind: then another port.
  for attempt in 1 2 3 4 5; do
    port=$(python3 "$tools/free-port.py")
    : >"$dir/err.log"
    # Small buffers and no durable flushes: a test server holds little and is thrown away.
    (cd / && exec setsid mariadbd --no-defaults "${user_args[@]}" --datadir="$dir/data" \
      --socket="$dir/sock" --pid-file="$dir/pid" --tmpdir="$dir/tmp" --port="$port" \
      --bind-address=127.0.0.1 \
      --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
      --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --sync-binlog=0 \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --log-error="$dir/err.log" </dev/null >/dev/null 2>&1 &)
    up=
    for _ in $(seq 1 300); do
      if mariadb-admin --no-defaults --socket="$dir/sock" -uroot ping >/dev/null 2>&1; then
        up=1
        break
      fi
      grep -q "Bind on TCP/IP port" "$dir/err.log" 2>/dev/null && break
      sleep 0.1
    done
    [ -n "$up" ] && break
    # The server that could not bind ends by itself; its files stay for the next try.
    for _ in $(seq 1 100); do [ -f "$dir/pid" ] || break; sleep 0.1; done
  done
  mariadb --no-defaults --socket="$dir/sock" -uroot -e "CREATE DATABASE testdb;
    CREATE USER 'tester'@'127.0.0.1' IDENTIFIED BY 'secret';
    GRANT ALL ON testdb.* TO 'tester'@'127.0.0.1';" \
    || { cat "$dir/err.log" >&2; exit 1; }
  echo "export WELKOR_MARIADB_PORT=$port"
  echo "export WELKOR_MARIADB_SOCKET=$dir/sock"
  echo "export WELKOR_MARIADB_ODBC='Driver={MariaDB Unicode};Server=127.0.0.1;Port=$port;Database=testdb;Uid=tester;Pwd=secret;'"
  ;;
stop)
  if [ -S "$dir/sock" ]; then
    mariadb-admin --no-defaults --socket="$dir/sock" -uroot shutdown >/dev/null 2>&1 || true
  fi
  # A server that did not answer the shutdown is ended by its process id.
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
