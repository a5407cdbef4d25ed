#!/usr/bin/env bash
# with-test-servers.sh COMMAND [ARGS...]
# Starts throwaway PostgreSQL and MariaDB servers on 127.0.0.1, a private ODBC driver list and a
# private home, runs COMMAND with the test environment set, and stops both servers however it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/welkor-test.XXXXXX)
chmod 755 "$work"
cleanup() {
  "$root/tools/pg-test-server.sh" stop "$work/pg" || true
  "$root/tools/mariadb-test-server.sh" stop "$work/mariadb" || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$("$root/tools/pg-test-server.sh" start "$work/pg")"
eval "$("$root/tools/mariadb-test-server.sh" start "$work/mariadb")"

# A private driver list: the system one has CommLog=1 for psqlODBC, which leaves log files.
# DontDLClose keeps drivers loaded so that leak reports can name them (and be suppressed).
mkdir -p "$work/odbc"
cat >"$work/odbc/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Driver=psqlodbcw.so
CommLog=0
Debug=0
DontDLClose=1
[SQLite3]
Driver=libsqlite3odbc.so
DontDLClose=1
[MariaDB Unicode]
Driver=libmaodbc.so
DontDLClose=1
INI
export ODBCSYSINI="$work/odbc"
export WELKOR_REQUIRE_PG=1
export WELKOR_REQUIRE_MARIADB=1
export XDG_RUNTIME_DIR="$work/runtime"; mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME="$work/home"; mkdir -p "$HOME"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$@"
