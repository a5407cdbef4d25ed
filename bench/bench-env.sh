# Sourced by the bench scripts: bench_env WORK gives the programs a private home, data, config
# and runtime folder and a driver list without psqlODBC's log files, all inside WORK.
bench_env() {
  local work=$1
  export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
  export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$work/odbc"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  cat >"$work/odbc/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Driver=psqlodbcw.so
CommLog=0
Debug=0
[MariaDB Unicode]
Driver=libmaodbc.so
INI
  export ODBCSYSINI=$work/odbc
}
