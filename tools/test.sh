#!/usr/bin/env bash
# Installs what is missing, builds a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts throwaway PostgreSQL and MariaDB servers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tools/install-deps.sh
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DWELKOR_SANITIZE=ON -DWELKOR_BENCH=OFF
fuzz/run-fuzz.sh --build-only # the fuzz targets must build; runs are long, see README

work=$(mktemp -d /tmp/welkor-test.XXXXXX)
chmod 755 "$work"
# One trap stops both servers, however the run ends.
cleanup() {
  "$root/tools/pg-test-server.sh" stop "$work/pg" || true
  "$root/tools/mariadb-test-server.sh" stop "$work/mariadb" || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(tools/pg-test-server.sh start "$work/pg")"
eval "$(tools/mariadb-test-server.sh start "$work/mariadb")"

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
cd build-asan
ctest --output-on-failure -j2 --timeout 600
