#!/usr/bin/env bash
# run-bench.sh [--rows N] [--pairs P] [--raw]
# Speed and memory of the main path against sqlite3 and psql. Builds the Release tree
# (build-bench), makes the inputs (an SQLite file with N rows, default 1,000,000, the same
# table in a throwaway PostgreSQL server, a script of 10,000 INSERTs), runs every workload and
# its peer alternately (A B A B ..., P pairs, default 5) and prints a table of medians, ratios,
# peak resident memory and the targets. PostgreSQL is measured through psqlODBC and through
# the native provider (libpq), side by side. --raw also prints every single run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

rows=1000000
pairs=5
raw=0
while [ $# -gt 0 ]; do
  case "$1" in
  --rows) rows=$2; shift 2 ;;
  --pairs) pairs=$2; shift 2 ;;
  --raw) raw=1; shift ;;
  *) echo "usage: bench/run-bench.sh [--rows N] [--pairs P] [--raw]" >&2; exit 2 ;;
  esac
done
[ "$pairs" -ge 3 ] || { echo "at least 3 pairs" >&2; exit 2; }
quarter=$((rows / 4))

tools/install-deps.sh
echo "Building the Release tree (build-bench)..." >&2
tools/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DWELKOR_TESTS=OFF >&2
run_bin=$root/build-bench/welkor-run
editor_bin=$root/build-bench/bench/bench_gui_editor

work=$(mktemp -d /tmp/welkor-bench.XXXXXX)
chmod 755 "$work"
cleanup() {
  tools/pg-test-server.sh stop "$work/pg" >/dev/null 2>&1 || true
  tools/mariadb-test-server.sh stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Private user folders (the query history goes there), no display, no psqlODBC log files.
. "$root/bench/bench-env.sh"
bench_env "$work"

echo "Making the inputs ($rows rows)..." >&2
table="CREATE TABLE t(id integer primary key, name varchar(40), amount real, created datetime,
  note text, qty integer);"
make_db() { # file rows
  sqlite3 "$1" "$table
    WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $2)
    INSERT INTO t SELECT i, 'customer ' || i, i * 1.25, datetime(1704067200 + i * 37, 'unixepoch'),
      CASE WHEN i % 10 = 0 THEN NULL
           ELSE 'note for row ' || i || ': delivered in ' || (i % 7 + 1) || ' parts' END,
      i % 100 FROM c;"
}
make_db "$work/big.db" "$rows"
make_db "$work/quarter.db" "$quarter"
sqlite3 "$work/empty.db" "$table"
echo "select * from t;" >"$work/select.sql"
{
  echo "BEGIN;"
  for i in $(seq 1 10000); do
    echo "INSERT INTO t (id, name, amount, created, note, qty) VALUES ($i, 'customer $i', $i.25, '2024-01-01 10:00:00', 'note $i', $((i % 100)));"
  done
  echo "COMMIT;"
} >"$work/inserts.sql"

eval "$(tools/pg-test-server.sh start "$work/pg")"
sqlite3 -csv "$work/big.db" "select * from t" >"$work/t.csv"
chmod 644 "$work/t.csv"
export PGPASSWORD=secret
psql_base=(psql -X -q -h 127.0.0.1 -p "$WELKOR_PG_PORT" -U tester -d testdb)
"${psql_base[@]}" -v ON_ERROR_STOP=1 \
  -c "CREATE TABLE t(id integer primary key, name varchar(40), amount real, created timestamp, note text, qty integer)" \
  -c "\\copy t from '$work/t.csv' csv" \
  -c "CREATE TABLE t_quarter AS SELECT * FROM t WHERE id <= $quarter" \
  -c "VACUUM ANALYZE t" -c "VACUUM ANALYZE t_quarter" >&2
rm -f "$work/t.csv"
echo "select * from t_quarter;" >"$work/select_quarter.sql"
# The same server through the native provider, over TCP as psql and psqlODBC reach it.
pg_native="Provider=PostgreSQL;host=127.0.0.1;port=$WELKOR_PG_PORT;dbname=testdb;user=tester;password=secret"

results=$work/results.tsv
: >"$results"
# measure WORKLOAD SIDE CMD...: one timed run; wall seconds and peak RSS (KiB) into results.
measure() {
  local workload=$1 side=$2; shift 2
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
  read -r secs kib <"$work/time.txt"
  printf '%s\t%s\t%s\t%s\t\t\n' "$workload" "$side" "$secs" "$kib" >>"$results"
}
# measure_editor WORKLOAD SIDE ARGS...: the editor window's own run time (Execute until the
# summary shows), buffer size and time until the events the run left are done; peak RSS of
# the process.
measure_editor() {
  local workload=$1 side=$2; shift 2
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$editor_bin" "$@" >"$work/editor.txt" \
    2>"$work/err.txt" || { echo "failed: editor $*" >&2; cat "$work/err.txt" "$work/editor.txt" >&2; exit 1; }
  read -r _ kib <"$work/time.txt"
  secs=$(awk '$1 == "seconds" {print $2}' "$work/editor.txt")
  bytes=$(awk '$1 == "buffer_bytes" {print $2}' "$work/editor.txt")
  settled=$(awk '$1 == "settled_seconds" {print $2}' "$work/editor.txt")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$workload" "$side" "$secs" "$kib" "$bytes" "$settled" \
    >>"$results"
  # The largest gap between two turns of the window's event loop during the run.
  printf '%s\t%s\n' "$workload" "$(awk '$1 == "max_gap_ms" {print $2}' "$work/editor.txt")" \
    >>"$work/gaps.txt"
}
fresh_history() { rm -rf "$XDG_DATA_HOME"; mkdir -p "$XDG_DATA_HOME"; }
fresh_inserts() { cp "$work/empty.db" "$work/ins.db"; }

big="Data Source=$work/big.db"
load_start=$(cut -d" " -f1-3 /proc/loadavg)
echo "Running $pairs pairs of each workload..." >&2
for i in $(seq 1 "$pairs"); do
  echo "  pair $i" >&2
  measure table ours "$run_bin" "$big" "$work/select.sql"
  measure table peer sqlite3 -column "$work/big.db" "select * from t"
  measure column ours "$run_bin" --column "$big" "$work/select.sql"
  measure column peer sqlite3 -line "$work/big.db" "select * from t"
  fresh_history
  measure_editor editor ours "$big" "$work/select.sql"
  measure editor peer "$run_bin" "$big" "$work/select.sql"
  fresh_history; fresh_inserts
  measure inserts_run ours "$run_bin" --history "Data Source=$work/ins.db" "$work/inserts.sql"
  fresh_inserts
  measure inserts_run peer sh -c "sqlite3 '$work/ins.db' < '$work/inserts.sql'"
  fresh_history; fresh_inserts
  measure_editor inserts_editor ours "Data Source=$work/ins.db" "$work/inserts.sql"
  fresh_inserts
  measure inserts_editor peer sh -c "sqlite3 '$work/ins.db' < '$work/inserts.sql'"
  measure pg ours "$run_bin" "$WELKOR_PG_ODBC" "$work/select.sql"
  measure pg peer "${psql_base[@]}" -c "select * from t" -o "$work/psql.txt"
  # Export: welkor-run --export against the databases' own CSV writers.
  measure export_csv ours "$run_bin" --export csv "$work/export.csv" "$big" "$work/select.sql"
  measure export_csv peer sh -c "sqlite3 -csv '$work/big.db' 'select * from t' > '$work/peer.csv'"
  measure export_xml ours "$run_bin" --export xml "$work/export.xml" "$big" "$work/select.sql"
  measure export_pg ours "$run_bin" --export csv "$work/export.csv" "$WELKOR_PG_ODBC" "$work/select.sql"
  measure export_pg peer "${psql_base[@]}" -c "\\copy (select * from t) to '$work/peer.csv' csv"
  # The native provider: listing, CSV export (COPY) and XML export of the same table.
  measure pg_native ours "$run_bin" "$pg_native" "$work/select.sql"
  measure pg_native peer "${psql_base[@]}" -c "select * from t" -o "$work/psql.txt"
  measure export_pg_native ours "$run_bin" --export csv "$work/export.csv" "$pg_native" "$work/select.sql"
  measure export_pg_native peer "${psql_base[@]}" -c "\\copy (select * from t) to '$work/peer.csv' csv"
  measure export_xml_pg_native ours "$run_bin" --export xml "$work/export.xml" "$pg_native" "$work/select.sql"
done
# Memory at a quarter of the rows: flat means the same peak.
measure table_quarter ours "$run_bin" "Data Source=$work/quarter.db" "$work/select.sql"
measure pg_quarter ours "$run_bin" "$WELKOR_PG_ODBC" "$work/select_quarter.sql"
measure pg_native_quarter ours "$run_bin" "$pg_native" "$work/select_quarter.sql"
measure export_csv_quarter ours "$run_bin" --export csv "$work/export.csv" "Data Source=$work/quarter.db" \
  "$work/select.sql"

# How busy the machine was: the 1, 5 and 15 minute load averages before and after the runs.
echo "load average: $load_start before the runs, $(cut -d" " -f1-3 /proc/loadavg) after ($(nproc) CPUs)"
if [ "$raw" = 1 ]; then
  echo "every run: workload, side, seconds, peak RSS KiB, buffer bytes, seconds with the repaint"
  cat "$results"
fi
python3 - "$results" "$rows" "$quarter" "$pairs" "$work/gaps.txt" <<'PY'
import statistics, sys
path, rows, quarter, pairs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
gaps = {}
for line in open(sys.argv[5]):
    w, gap = line.rstrip("\n").split("\t")
    gaps.setdefault(w, []).append(float(gap))
runs = {}
for line in open(path):
    w, side, secs, kib, size, settled = line.rstrip("\n").split("\t")
    runs.setdefault((w, side), []).append(
        (float(secs), int(kib), int(size) if size else 0, float(settled) if settled else 0.0))

def med(w, side): return statistics.median(r[0] for r in runs[(w, side)])
def settled(w): return "%.2f s with the repaint after it" % statistics.median(
    r[3] for r in runs[(w, "ours")])
def peak(w, side): return max(r[1] for r in runs[(w, side)]) / 1024
def ratio(w): return statistics.median(a[0] / b[0] for a, b in zip(runs[(w, "ours")], runs[(w, "peer")]))
def verdict(value, limit):
    return "pass" if value <= limit else "MISS by %.0f%%" % (100 * (value / limit - 1))

table = []
def row(name, peer, w, target, checks):
    table.append((name, peer, "%.2f" % med(w, "ours"), "%.2f" % med(w, "peer"), "%.2f" % ratio(w),
                  target, "%.0f" % peak(w, "ours"), "%.0f" % peak(w, "peer"),
                  ", ".join(c for c in checks)))

t_peak, t_quarter = peak("table", "ours"), peak("table_quarter", "ours")
row("select * from t, table layout, welkor-run", "sqlite3 -column", "table",
    "ratio <= 0.45, RSS <= 32 MB, flat",
    [verdict(ratio("table"), 0.45), "RSS " + verdict(t_peak, 32),
     "flat: %.0f MB at %dk, %.0f MB at %dk (%s)" % (t_quarter, quarter // 1000, t_peak, rows // 1000,
                                                   verdict(t_peak, t_quarter * 1.1 + 2))])
row("same, column format (--column)", "sqlite3 -line", "column", "ratio <= 0.8",
    [verdict(ratio("column"), 0.8)])
text_mb = max(r[2] for r in runs[("editor", "ours")]) / 1048576
e_peak = peak("editor", "ours")
row("same in the SQL editor window (offscreen)", "welkor-run", "editor",
    "ratio <= 1.5, RSS <= 3 x text",
    [verdict(ratio("editor"), 1.5), settled("editor"),
     "RSS %.0f MB = %.2f x text %.0f MB (%s)" % (e_peak, e_peak / text_mb, text_mb,
                                                 verdict(e_peak, 3 * text_mb))])
row("same, the window's event loop during the run", "", "editor", "largest gap <= 50 ms",
    ["largest gap %.0f ms (%s)" % (max(gaps["editor"]), verdict(max(gaps["editor"]), 50))])
row("10,000 INSERTs, welkor-run --history", "sqlite3 < script", "inserts_run", "run <= 1 s",
    [verdict(med("inserts_run", "ours"), 1.0)])
row("10,000 INSERTs, SQL editor window (history)", "sqlite3 < script", "inserts_editor",
    "run <= 1 s", [verdict(med("inserts_editor", "ours"), 1.0), settled("inserts_editor")])
p_peak, p_quarter = peak("pg", "ours"), peak("pg_quarter", "ours")
row("select * from t, PostgreSQL via psqlODBC", "psql -c -o file", "pg", "ratio <= 1.0, flat",
    [verdict(ratio("pg"), 1.0),
     "flat: %.0f MB at %dk, %.0f MB at %dk (%s)" % (p_quarter, quarter // 1000, p_peak, rows // 1000,
                                                   verdict(p_peak, p_quarter * 1.1 + 2))])

def flat(w):  # peak at all rows against a quarter of them
    full, part = peak(w, "ours"), peak(w + "_quarter", "ours")
    return "flat: %.0f MB at %dk, %.0f MB at %dk (%s)" % (
        part, quarter // 1000, full, rows // 1000, verdict(full, part * 1.1 + 2))
row("export of t to CSV, welkor-run --export csv", "sqlite3 -csv > file", "export_csv",
    "ratio <= 1.0, RSS <= 64 MB, flat",
    [verdict(ratio("export_csv"), 1.0), "RSS " + verdict(peak("export_csv", "ours"), 64),
     flat("export_csv")])
x_ratio = med("export_xml", "ours") / med("export_csv", "ours")
table.append(("same to XML, welkor-run --export xml", "the CSV export",
              "%.2f" % med("export_xml", "ours"), "%.2f" % med("export_csv", "ours"),
              "%.2f" % x_ratio, "<= 1.5 x CSV", "%.0f" % peak("export_xml", "ours"), "",
              verdict(x_ratio, 1.5)))
# The driver parses every value into C types that are then printed back: the native provider
# holds this target (and a stricter one) below; this row shows the other path beside it.
row("export of the PostgreSQL t to CSV via psqlODBC", "psql \\copy (select) to file", "export_pg",
    "none (native row: <= 1.5)", ["native " + verdict(ratio("export_pg_native"), 1.5)])
n_peak, n_quarter = peak("pg_native", "ours"), peak("pg_native_quarter", "ours")
row("select * from t, PostgreSQL native (libpq)", "psql -c -o file", "pg_native",
    "ratio <= 0.8, flat",
    [verdict(ratio("pg_native"), 0.8),
     "flat: %.0f MB at %dk, %.0f MB at %dk (%s)" % (n_quarter, quarter // 1000, n_peak, rows // 1000,
                                                   verdict(n_peak, n_quarter * 1.1 + 2))])
row("export of the PostgreSQL t to CSV, native (COPY)", "psql \\copy (select) to file",
    "export_pg_native", "ratio <= 1.2", [verdict(ratio("export_pg_native"), 1.2)])
nx_ratio = statistics.median(
    a[0] / b[0] for a, b in zip(runs[("export_xml_pg_native", "ours")],
                                runs[("export_pg_native", "ours")]))
table.append(("same to XML, native", "the native CSV export",
              "%.2f" % med("export_xml_pg_native", "ours"), "%.2f" % med("export_pg_native", "ours"),
              "%.2f" % nx_ratio, "<= 1.5 x CSV", "%.0f" % peak("export_xml_pg_native", "ours"), "",
              verdict(nx_ratio, 1.5)))

head = ("workload", "peer", "ours s", "peer s", "ratio", "target", "RSS ours MB", "RSS peer MB",
        "result")
widths = [max(len(str(r[i])) for r in table + [head]) for i in range(len(head))]
print("%d rows, %d pairs per workload (A B alternately), medians; ratio = median of ours/peer "
      "per pair" % (rows, pairs))
print("editor times: Execute until the summary shows; other times: the whole process")
for r in [head] + table:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
PY

# The table window's Data tab on the 1M-row table t (bench_gui_table.cpp): open until the first
# rows are painted, a jump to the last row, a click on the title of name, a prefix search; each
# beside the runner's listing time of the same table (the "table ours" runs above). The same on
# the PostgreSQL t through the native provider, alternately with SQLite, against SQLite's times.
table_bin=$root/build-bench/bench/bench_gui_table
: >"$work/table_window.tsv"
table_window() { # SIDE CONNECTION TABLE
  /usr/bin/time -f "%M" -o "$work/time.txt" "$table_bin" "$2" "$3" name "customer 5" \
    >"$work/table_window.txt" 2>"$work/err.txt" || {
    echo "failed: bench_gui_table $3" >&2; cat "$work/err.txt" >&2; exit 1; }
  awk -v side="$1" -v kib="$(tail -n 1 "$work/time.txt")" \
    '$1 == "open_seconds" {o = $2} $1 == "scroll_seconds" {s = $2} $1 == "sort_seconds" {t = $2}
     $1 == "search_seconds" {f = $2} $1 == "cpu_seconds" {c = $3 "\t" $5 "\t" $7 "\t" $9}
     END {print side "\t" o "\t" s "\t" t "\t" f "\t" kib "\t" c}' \
    "$work/table_window.txt" >>"$work/table_window.tsv"
}
for i in $(seq 1 "$pairs"); do
  table_window sqlite "$big" t
  table_window pg_native "$pg_native" public.t
done
python3 - "$results" "$work/table_window.tsv" <<'PY'
import statistics, sys
listing = statistics.median(float(l.split("\t")[2]) for l in open(sys.argv[1])
                            if l.startswith("table\tours\t"))
runs = {}
for l in open(sys.argv[2]):
    if l.strip():
        side, *values = l.split("\t")
        runs.setdefault(side, []).append(list(map(float, values)))
steps = [("open until the first rows are painted", 0.3), ("scroll to the last row", 1.0),
         ("click-sort on name", 1.0), ("prefix search", 1.0)]
sqlite = runs["sqlite"]
print("table window, Data tab on t (offscreen), medians of %d runs; ratio = ours / welkor-run "
      "listing of t (%.2f s)" % (len(sqlite), listing))
for i, (name, limit) in enumerate(steps):
    secs = statistics.median(r[i] for r in sqlite)
    cpu = statistics.median(r[5 + i] for r in sqlite)
    print("  %-40s %6.3f s  ratio %.3f  target <= %.1f s  %s  (CPU %.3f s)" % (
        name, secs, secs / listing, limit, "pass" if secs <= limit else "MISS", cpu))
peak = max(r[4] for r in sqlite) / 1024
print("  %-40s %6.0f MB  target <= 150 MB  %s" % ("peak memory after all of that", peak,
                                                 "pass" if peak <= 150 else "MISS"))
native = runs["pg_native"]
print("the same on the PostgreSQL t, native provider, alternately with SQLite; ratio = median of "
      "PostgreSQL / SQLite per pair")
for i, (name, _) in enumerate(steps):
    secs = statistics.median(r[i] for r in native)
    ratio = statistics.median(n[i] / s[i] for n, s in zip(native, sqlite))
    cpu = statistics.median(r[5 + i] for r in native)
    # The search has no target of its own against SQLite: shown for the record.
    target = "target <= 2.0 x  %s" % ("pass" if ratio <= 2.0 else "MISS by %.0f%%" % (
        100 * (ratio / 2.0 - 1))) if i < 3 else "(no target)"
    print("  %-40s %6.3f s  ratio %.2f  %s  (CPU %.3f s)" % (name, secs, ratio, target, cpu))
print("  %-40s %6.0f MB" % ("peak memory after all of that", max(r[4] for r in native) / 1024))
PY

# MariaDB export: 5,000,000 rows (and a quarter of them) of a throwaway MariaDB server through
# MariaDB Connector/ODBC to CSV; peak memory at most 64 MB, and flat.
echo "MariaDB export of 5M rows..." >&2
eval "$(tools/mariadb-test-server.sh start "$work/mariadb")"
md_rows=5000000
md_quarter=$((md_rows / 4))
mariadb --no-defaults --socket="$WELKOR_MARIADB_SOCKET" -uroot testdb -e "
  CREATE TABLE t (id integer primary key, name varchar(40), amount double, created datetime,
    note text, qty integer);
  INSERT INTO t SELECT seq, concat('customer ', seq), seq * 1.25,
      from_unixtime(1704067200 + seq * 37),
      IF(seq % 10 = 0, NULL, concat('note for row ', seq, ': delivered in ', seq % 7 + 1, ' parts')),
      seq % 100 FROM seq_1_to_$md_rows;
  CREATE TABLE t_quarter AS SELECT * FROM t WHERE id <= $md_quarter;" >&2
: >"$work/mariadb.tsv"
for i in $(seq 1 "$pairs"); do
  for w in t t_quarter; do
    echo "select * from $w;" >"$work/select_md.sql"
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$run_bin" --export csv "$work/export_md.csv" \
      "$WELKOR_MARIADB_ODBC" "$work/select_md.sql" >"$work/out.txt" 2>"$work/err.txt" || {
      echo "failed: MariaDB export of $w" >&2; cat "$work/err.txt" >&2; exit 1; }
    printf '%s\t%s\n' "$w" "$(cat "$work/time.txt")" >>"$work/mariadb.tsv"
  done
done
tools/mariadb-test-server.sh stop "$work/mariadb" >/dev/null 2>&1 || true
python3 - "$work/mariadb.tsv" "$md_rows" "$md_quarter" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    w, secs, kib = line.split()
    runs.setdefault(w, []).append((float(secs), int(kib) / 1024))
rows, quarter = int(sys.argv[2]), int(sys.argv[3])
full = max(r[1] for r in runs["t"])
part = max(r[1] for r in runs["t_quarter"])
def verdict(value, limit):
    return "pass" if value <= limit else "MISS by %.0f%%" % (100 * (value / limit - 1))
print("MariaDB export of %dk rows to CSV (welkor-run --export csv via MariaDB Connector/ODBC), "
      "median %.2f s: RSS %.0f MB, target <= 64 MB, %s; flat: %.0f MB at %dk (%s)" % (
          rows // 1000, statistics.median(r[0] for r in runs["t"]), full, verdict(full, 64),
          part, quarter // 1000, verdict(full, part * 1.1 + 2)))
PY

# CSV import against the databases' own loaders: a script of its own.
"$root/bench/run-import-bench.sh" --rows "$rows"
"$root/bench/run-script-bench.sh" # 2 GB pg_dump-shaped scripts against psql -f and sqlite3
