#!/usr/bin/env bash
# run-script-bench.sh [--rows N | --size BYTES[K|M|G]] [--pairs P] [--raw] [--baseline BIN] [options]
# Large scripts: a generated pg_dump-shaped script (SET lines, a schema's tables, sequences,
# plpgsql functions with $$ bodies and a trigger, N rows as multi-row INSERT batches, COMMENTs
# and ADD CONSTRAINT at the end; default 10,000,000 rows, about 2 GB) run through welkor-run with
# the native PostgreSQL provider against psql -f, each into a fresh database, and the same shape
# in the SQLite dialect (triggers with BEGIN ... END bodies) against sqlite3 < script. Also the
# SQL editor window (offscreen): a 1M-row listing with and without the Outline filling, and
# Execute File on a 100 MB script (time, the largest event-loop gap). Runs alternate (A B A B,
# P pairs, default 3); the table shows medians, ratios, peak resident memory (/usr/bin/time)
# and the targets. --size picks the rows from an estimated 200 bytes a row. --raw also prints
# every single run. --baseline BIN: another welkor-run measured in the same pairs, right after
# ours, for before and after figures under the same load. --rows-per-insert N (default 100),
# --editor-rows N (the listing, default 1,000,000), --editor-pairs P (default 9), --file-mb MB
# (the Execute File script, default 100).
# Uses the Release tree build-bench (brought up to date here) and a throwaway PostgreSQL server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

rows=10000000
pairs=3
raw=0
baseline=
editor_rows=1000000
editor_pairs=9
batch=100
file_mb=100
while [ $# -gt 0 ]; do
  case "$1" in
  --rows) rows=$2; shift 2 ;;
  --size)
    rows=$(python3 -c 'import sys
s = sys.argv[1].upper(); m = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
n = float(s[:-1]) * m[s[-1]] if s[-1] in m else float(s)
print(max(int(n / 200), 1))' "$2")
    shift 2 ;;
  --pairs) pairs=$2; shift 2 ;;
  --raw) raw=1; shift ;;
  --baseline) baseline=$(realpath "$2"); shift 2 ;;
  --editor-rows) editor_rows=$2; shift 2 ;;
  --editor-pairs) editor_pairs=$2; shift 2 ;;
  --rows-per-insert) batch=$2; shift 2 ;;
  --file-mb) file_mb=$2; shift 2 ;;
  *) echo "usage: bench/run-script-bench.sh [--rows N | --size BYTES[K|M|G]] [--pairs P] [--raw]" \
       "[--baseline BIN] [--rows-per-insert N] [--editor-rows N] [--editor-pairs P] [--file-mb MB]" >&2; exit 2 ;;
  esac
done
[ "$pairs" -ge 1 ] || { echo "at least 1 pair" >&2; exit 2; }

# Always: ninja builds only what changed, and a tree left from an older checkout is never measured.
echo "Building the Release tree (build-bench)..." >&2
tools/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DWELKOR_TESTS=OFF >&2
run_bin=$root/build-bench/welkor-run
editor_bin=$root/build-bench/bench/bench_gui_editor

work=$(mktemp -d /tmp/welkor-script-bench.XXXXXX)
chmod 755 "$work"
cleanup() { tools/pg-test-server.sh stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
. "$root/bench/bench-env.sh"
bench_env "$work"

# gen DIALECT ROWS FILE: the script, batch rows an INSERT. pg: as pg_dump --inserts --rows-per-insert writes it;
# sqlite: as sqlite3 .dump writes it, in one transaction.
gen() {
  python3 - "$1" "$2" "$3" "$batch" <<'PY'
import sys
dialect, rows, path, batch = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
customers = 1000
pg = dialect == "pg"
out = open(path, "w", buffering=1 << 22)
w = out.write
dates = ["2024-%02d-%02d" % (m, d) for m in range(1, 13) for d in range(1, 29)]
words = ["parcel", "crate", "pallet", "envelope", "box", "drum", "roll", "bundle"]
notes = ["%s %d of the %s order, left at the %s door; signed by the %s clerk on duty, the van came back empty in the afternoon"
         % (words[i % 8], i % 13 + 1, ["spring", "summer", "autumn", "winter"][i % 4],
            ["north", "south", "east", "west", "side"][i % 5],
            ["morning", "evening", "night"][i % 3]) for i in range(997)]
states = ["new", "paid", "shipped", "delivered", "returned"]
p = "public." if pg else ""
if pg:
    w("--\n-- PostgreSQL database dump\n--\n\n"
      "SET statement_timeout = 0;\nSET lock_timeout = 0;\n"
      "SET idle_in_transaction_session_timeout = 0;\nSET client_encoding = 'UTF8';\n"
      "SET standard_conforming_strings = on;\n"
      "SELECT pg_catalog.set_config('search_path', '', false);\n"
      "SET check_function_bodies = false;\nSET xmloption = content;\n"
      "SET client_min_messages = warning;\nSET row_security = off;\n\n")
    w("--\n-- Name: touch_updated(); Type: FUNCTION; Schema: public; Owner: -\n--\n\n"
      "CREATE FUNCTION public.touch_updated() RETURNS trigger\n    LANGUAGE plpgsql\n"
      "    AS $$\nBEGIN\n    -- keep the row's own time; a ';' in a comment stays in the body\n"
      "    NEW.updated := now();\n    RETURN NEW;\nEND;\n$$;\n\n")
    w("CREATE FUNCTION public.customer_total(p_customer integer) RETURNS numeric\n"
      "    LANGUAGE plpgsql STABLE\n    AS $_$\nDECLARE\n    total numeric := 0;\n"
      "BEGIN\n    SELECT coalesce(sum(amount), 0) INTO total FROM public.orders\n"
      "     WHERE customer_id = p_customer AND status <> 'returned';\n"
      "    RAISE DEBUG 'total of %: %', p_customer, total;\n    RETURN total;\nEND;\n$_$;\n\n")
    w("CREATE FUNCTION public.order_label(p_id bigint, p_state text) RETURNS text\n"
      "    LANGUAGE plpgsql IMMUTABLE\n    AS $body$\nBEGIN\n"
      "    RETURN 'order ' || p_id || ' (' || p_state || '); $$ quoted';\nEND;\n$body$;\n\n"
      "SET default_tablespace = '';\n\nSET default_table_access_method = heap;\n\n")
    w("CREATE TABLE public.customers (\n    id integer NOT NULL,\n"
      "    name character varying(60) NOT NULL,\n    city text\n);\n\n"
      "CREATE SEQUENCE public.orders_id_seq\n    START WITH 1\n    INCREMENT BY 1\n"
      "    NO MINVALUE\n    NO MAXVALUE\n    CACHE 1;\n\n"
      "CREATE TABLE public.orders (\n    id bigint NOT NULL,\n    customer_id integer NOT NULL,\n"
      "    created timestamp with time zone NOT NULL,\n    amount numeric(12,2),\n"
      "    status character varying(12) NOT NULL,\n    note text,\n    qty integer,\n"
      "    updated timestamp with time zone\n);\n\n"
      "ALTER SEQUENCE public.orders_id_seq OWNED BY public.orders.id;\n\n"
      "ALTER TABLE ONLY public.orders ALTER COLUMN id SET DEFAULT "
      "nextval('public.orders_id_seq'::regclass);\n\n")
else:
    w("PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n"
      "CREATE TABLE customers (\n    id integer PRIMARY KEY,\n    name varchar(60) NOT NULL,\n"
      "    city text\n);\n"
      "CREATE TABLE orders (\n    id integer PRIMARY KEY,\n"
      "    customer_id integer NOT NULL REFERENCES customers(id),\n    created datetime NOT NULL,\n"
      "    amount numeric(12,2),\n    status varchar(12) NOT NULL,\n    note text,\n"
      "    qty integer,\n    updated datetime\n);\n"
      "CREATE TABLE order_log (\n    order_id integer,\n    old_status text,\n"
      "    new_status text,\n    at datetime\n);\n"
      "CREATE TRIGGER orders_touch AFTER UPDATE OF status ON orders FOR EACH ROW\n"
      "WHEN new.status <> old.status\nBEGIN\n"
      "    INSERT INTO order_log VALUES (new.id, old.status, new.status, datetime('now'));\n"
      "    UPDATE orders SET updated = datetime('now') WHERE id = new.id;\nEND;\n"
      "CREATE TRIGGER orders_no_delete BEFORE DELETE ON orders FOR EACH ROW\n"
      "WHEN old.status = 'paid'\nBEGIN\n"
      "    SELECT RAISE(ABORT, 'a paid order stays; mark it returned');\nEND;\n"
      "CREATE VIEW open_orders AS SELECT id, customer_id, amount FROM orders\n"
      "    WHERE status IN ('new', 'paid');\n")
w("\n--\n-- Data for Name: customers; Type: TABLE DATA\n--\n\n" if pg else "")
cities = ["Ghent", "Leuven", "O'Hare", "Namur", "Brugge", "Liège"]
for start in range(1, customers + 1, batch):
    vals = ",\n\t".join("(%d, 'customer %d', '%s')" % (i, i, cities[i % 6].replace("'", "''"))
                        for i in range(start, min(start + batch, customers + 1)))
    w("INSERT INTO %scustomers VALUES\n\t%s;\n" % (p, vals))
w("\n--\n-- Data for Name: orders; Type: TABLE DATA\n--\n\n" if pg else "")
zone = "+00" if pg else ""
for start in range(1, rows + 1, batch):
    parts = []
    for i in range(start, min(start + batch, rows + 1)):
        s = i * 37
        parts.append("(%d, %d, '%s %02d:%02d:%02d%s', %d.%02d, '%s', '%s', %d, NULL)" % (
            i, i % customers + 1, dates[i % 336], s // 3600 % 24, s // 60 % 60, s % 60, zone,
            i % 5000, i % 100, states[i % 5], notes[i % 997], i % 50))
    w("INSERT INTO %sorders VALUES\n\t%s;\n" % (p, ",\n\t".join(parts)))
if pg:
    w("\nSELECT pg_catalog.setval('public.orders_id_seq', %d, true);\n\n" % rows)
    w("ALTER TABLE ONLY public.customers\n    ADD CONSTRAINT customers_pkey PRIMARY KEY (id);\n\n"
      "ALTER TABLE ONLY public.orders\n    ADD CONSTRAINT orders_pkey PRIMARY KEY (id);\n\n"
      "CREATE INDEX orders_customer_idx ON public.orders USING btree (customer_id);\n\n"
      "CREATE TRIGGER orders_touch BEFORE UPDATE ON public.orders FOR EACH ROW "
      "EXECUTE FUNCTION public.touch_updated();\n\n"
      "ALTER TABLE ONLY public.orders\n    ADD CONSTRAINT orders_customer_fkey FOREIGN KEY "
      "(customer_id) REFERENCES public.customers(id);\n\n"
      "COMMENT ON TABLE public.orders IS 'Orders; one row a parcel';\n\n"
      "COMMENT ON COLUMN public.orders.note IS 'What the driver wrote down';\n\n"
      "COMMENT ON FUNCTION public.customer_total(integer) IS 'Sum of a customer''s orders';\n\n"
      "--\n-- PostgreSQL database dump complete\n--\n\n")
else:
    w("CREATE INDEX orders_customer_idx ON orders (customer_id);\n"
      "CREATE INDEX orders_status_idx ON orders (status, created);\nCOMMIT;\n")
out.close()
PY
}

echo "Making the scripts ($rows rows)..." >&2
gen pg "$rows" "$work/pg.sql"
gen sqlite "$rows" "$work/sqlite.sql"
# Execute File: the SQLite script of about file_mb MB.
gen sqlite $((file_mb * 1048576 / 200)) "$work/file.sql"
single_rows=$((rows / 50 < 200000 ? rows / 50 : 200000))
[ "$single_rows" -ge 1 ] || single_rows=1
batch=1 gen pg "$single_rows" "$work/pg_single.sql"
batch=1 gen sqlite "$single_rows" "$work/sqlite_single.sql"
chmod 644 "$work"/*.sql
pg_mb=$(($(stat -c %s "$work/pg.sql") / 1048576))
sqlite_mb=$(($(stat -c %s "$work/sqlite.sql") / 1048576))
file_size_mb=$(($(stat -c %s "$work/file.sql") / 1048576))
# The 1M-row listing of the editor window, as in run-bench.sh.
sqlite3 "$work/big.db" "CREATE TABLE t(id integer primary key, name varchar(40), amount real,
    created datetime, note text, qty integer);
  WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $editor_rows)
  INSERT INTO t SELECT i, 'customer ' || i, i * 1.25, datetime(1704067200 + i * 37, 'unixepoch'),
    CASE WHEN i % 10 = 0 THEN NULL
         ELSE 'note for row ' || i || ': delivered in ' || (i % 7 + 1) || ' parts' END,
    i % 100 FROM c;"
echo "select * from t;" >"$work/select.sql"

eval "$(tools/pg-test-server.sh start "$work/pg")"
export PGPASSWORD=secret
# A fresh database per run: the test role may make them.
psql -X -q -h "$WELKOR_PG_SOCKET_DIR" -p "$WELKOR_PG_PORT" -U postgres -d postgres \
  -c "ALTER ROLE tester CREATEDB" >&2
psql_admin=(env PGOPTIONS="-c client_min_messages=warning" psql -X -q -h 127.0.0.1 -p "$WELKOR_PG_PORT" -U tester -d testdb -v ON_ERROR_STOP=1)
pg_native() { echo "Provider=PostgreSQL;host=127.0.0.1;port=$WELKOR_PG_PORT;dbname=$1;user=tester;password=secret"; }
pg_odbc() { echo "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$WELKOR_PG_PORT;Database=$1;Uid=tester;Pwd=secret;"; }
fresh_pg() { # a new empty database named load (the last one dropped)
  "${psql_admin[@]}" -c "DROP DATABASE IF EXISTS load" -c "CREATE DATABASE load" >&2
}
fresh_sqlite() { rm -f "$work/load.db" "$work/load.db-journal"; }
check_pg() { # ROWS: they landed and the last steps ran
  local got
  got=$("${psql_admin[@]}" -d load -At -c "SELECT count(*) FROM public.orders" \
    -c "SELECT count(*) FROM pg_constraint WHERE conname = 'orders_customer_fkey'")
  [ "$got" = "$1"$'\n'1 ] || { echo "PostgreSQL load incomplete: $got" >&2; exit 1; }
}
check_sqlite() { # ROWS
  local got
  got=$(sqlite3 "$work/load.db" "SELECT count(*) FROM orders; SELECT count(*) FROM sqlite_master
    WHERE name = 'orders_status_idx'")
  [ "$got" = "$1"$'\n'1 ] || { echo "SQLite load incomplete: $got" >&2; exit 1; }
}

results=$work/results.tsv
: >"$results"
# measure WORKLOAD SIDE CMD...: one timed run; wall seconds and peak RSS (KiB) into results.
measure() {
  local workload=$1 side=$2; shift 2
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "failed: $*" >&2; tail -20 "$work/err.txt" >&2; exit 1; }
  if [ -s "$work/err.txt" ] && [ "$side" != ours ] && [ "$side" != base ]; then
    echo "errors: $*" >&2; head -20 "$work/err.txt" >&2; exit 1
  fi
  read -r secs kib < <(tail -n 1 "$work/time.txt")
  printf '%s\t%s\t%s\t%s\n' "$workload" "$side" "$secs" "$kib" >>"$results"
}
# ours: welkor-run, whose status line goes to standard error; any other error line fails it.
ours_ok() {
  if grep -v '^Done: ' "$work/err.txt" | grep -q .; then
    echo "welkor-run reported errors:" >&2; head -20 "$work/err.txt" >&2; exit 1
  fi
}
# editor WORKLOAD ARGS...: the window's own run time and largest event-loop gap, peak RSS.
editor() {
  local workload=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$editor_bin" "$@" >"$work/editor.txt" \
    2>"$work/err.txt" || {
    echo "failed: editor $*" >&2; cat "$work/err.txt" "$work/editor.txt" >&2; exit 1; }
  read -r _ kib < <(tail -n 1 "$work/time.txt")
  printf '%s\t%s\t%s\t%s\n' "$workload" \
    "$(awk '$1 == "seconds" {print $2}' "$work/editor.txt")" \
    "$(awk '$1 == "max_gap_ms" {print $2}' "$work/editor.txt")" "$kib" >>"$work/editor.tsv"
}
fresh_history() { rm -rf "$XDG_DATA_HOME"; mkdir -p "$XDG_DATA_HOME"; }

# load_pair SUFFIX PG_SCRIPT SQLITE_SCRIPT ROWS: one run of each side into each database.
load_pair() {
  local w=$1 pg_script=$2 sqlite_script=$3 n=$4
  fresh_pg
  measure "pg$w" ours "$run_bin" "$(pg_native load)" "$pg_script"
  ours_ok; check_pg "$n"
  fresh_pg
  measure "pg$w" peer psql -X -q -h 127.0.0.1 -p "$WELKOR_PG_PORT" -U tester -d load -f "$pg_script"
  check_pg "$n"
  if [ -n "$baseline" ]; then
    fresh_pg
    measure "pg$w" base "$baseline" "$(pg_native load)" "$pg_script"
    check_pg "$n"
  fi
  fresh_sqlite
  measure "sqlite$w" ours "$run_bin" "Data Source=$work/load.db" "$sqlite_script"
  ours_ok; check_sqlite "$n"
  fresh_sqlite
  measure "sqlite$w" peer sh -c "sqlite3 '$work/load.db' < '$sqlite_script'"
  check_sqlite "$n"
  if [ -n "$baseline" ]; then
    fresh_sqlite
    measure "sqlite$w" base "$baseline" "Data Source=$work/load.db" "$sqlite_script"
    check_sqlite "$n"
  fi
}

load_start=$(cut -d" " -f1-3 /proc/loadavg)
echo "Running $pairs pairs (scripts: PostgreSQL $pg_mb MB, SQLite $sqlite_mb MB)..." >&2
for i in $(seq 1 "$pairs"); do
  echo "  pair $i" >&2
  load_pair "" "$work/pg.sql" "$work/sqlite.sql" "$rows"
done
# What each statement costs: the same shape with one row an INSERT.
echo "  $single_rows one-row INSERTs, $pairs pairs" >&2
for i in $(seq 1 "$pairs"); do
  load_pair _single "$work/pg_single.sql" "$work/sqlite_single.sql" "$single_rows"
done
fresh_sqlite
"${psql_admin[@]}" -c "DROP DATABASE IF EXISTS load" >&2

# psqlODBC once, as an extra row: given up after three times psql's median.
odbc_limit=$(python3 -c 'import statistics, sys
print(int(3 * statistics.median(float(l.split("\t")[2]) for l in open(sys.argv[1])
                                if l.startswith("pg\tpeer\t")) + 10))' "$results")
echo "  psqlODBC (at most $odbc_limit s)" >&2
fresh_pg
odbc_result=
if /usr/bin/time -f "%e %M" -o "$work/time.txt" timeout "$odbc_limit" "$run_bin" "$(pg_odbc load)" \
  "$work/pg.sql" >"$work/out.txt" 2>"$work/err.txt"; then
  ours_ok; check_pg "$rows"
  read -r secs kib < <(tail -n 1 "$work/time.txt")
  odbc_result="$secs $kib"
else
  odbc_result="unfinished $odbc_limit"
fi
"${psql_admin[@]}" -c "DROP DATABASE IF EXISTS load" >&2

echo "  the editor window: a $editor_rows-row listing with and without the Outline" >&2
: >"$work/editor.tsv"
# One run first, not counted, so that neither side meets the file cold; then A B, B A, ...
fresh_history
editor warm_up "Data Source=$work/big.db" "$work/select.sql"
for i in $(seq 1 "$editor_pairs"); do
  for side in $( [ $((i % 2)) = 1 ] && echo "outline no_outline" || echo "no_outline outline"); do
    fresh_history
    if [ "$side" = outline ]; then
      editor outline "Data Source=$work/big.db" "$work/select.sql"
    else
      editor no_outline --no-outline "Data Source=$work/big.db" "$work/select.sql"
    fi
  done
done
echo "  the editor window: Execute File on the $file_size_mb MB script" >&2
for i in $(seq 1 "$pairs"); do
  fresh_history; fresh_sqlite
  editor execute_file --file "Data Source=$work/load.db" "$work/file.sql"
done
fresh_sqlite

echo "load average: $load_start before the runs, $(cut -d" " -f1-3 /proc/loadavg) after ($(nproc) CPUs)"
if [ "$raw" = 1 ]; then
  echo "every run: workload, side, seconds, peak RSS KiB"
  cat "$results"
  echo "editor runs: workload, seconds, largest gap ms, peak RSS KiB"
  cat "$work/editor.tsv"
fi
python3 - "$results" "$work/editor.tsv" "$rows" "$pairs" "$pg_mb" "$sqlite_mb" "$file_size_mb" \
  "$odbc_result" "$baseline" "$single_rows" "$editor_rows" <<'PY'
import statistics, sys
path, editor_path = sys.argv[1], sys.argv[2]
rows, pairs, pg_mb, sqlite_mb, file_mb = map(int, sys.argv[3:8])
odbc, baseline, single_rows = sys.argv[8].split(), sys.argv[9], int(sys.argv[10])
editor_rows = int(sys.argv[11])
runs = {}
for line in open(path):
    w, side, secs, kib = line.rstrip("\n").split("\t")
    runs.setdefault((w, side), []).append((float(secs), int(kib)))
ed = {}
for line in open(editor_path):
    w, secs, gap, kib = line.split()
    ed.setdefault(w, []).append((float(secs), float(gap), int(kib)))
def med(w, side="ours"): return statistics.median(r[0] for r in runs[(w, side)])
def peak(w, side="ours"): return max(r[1] for r in runs[(w, side)]) / 1024
def ratio(w, side="ours"):  # /usr/bin/time counts hundredths: a tiny run may show 0
    return statistics.median(max(a[0], 0.01) / max(b[0], 0.01)
                             for a, b in zip(runs[(w, side)], runs[(w, "peer")]))
def verdict(value, limit):
    return "pass" if value <= limit else "MISS by %.0f%%" % (100 * (value / limit - 1))
table = []
def row(name, peer, w, target, result, side="ours"):
    table.append((name, peer, "%.2f" % med(w, side), "%.2f" % med(w, "peer"),
                  "%.3f" % ratio(w, side), target, "%.0f" % peak(w, side), "%.0f" % peak(w, "peer"),
                  result))
row("%d MB pg_dump script, welkor-run, native PostgreSQL" % pg_mb, "psql -q -f", "pg",
    "ratio <= 1.1, RSS <= 64 MB",
    "%s, RSS %s" % (verdict(ratio("pg"), 1.1), verdict(peak("pg"), 64)))
if odbc[0] != "unfinished":
    secs, kib = float(odbc[0]), int(odbc[1])
    table.append(("same via psqlODBC (one run)", "psql -q -f", "%.2f" % secs, "%.2f" % med("pg", "peer"),
                  "%.3f" % (secs / med("pg", "peer")), "(none)", "%.0f" % (kib / 1024), "", ""))
else:
    table.append(("same via psqlODBC (one run)", "psql -q -f", "> %s" % odbc[1], "%.2f" % med("pg", "peer"),
                  "", "(none)", "", "", "did not finish within %s s" % odbc[1]))
row("%d MB SQLite script, welkor-run" % sqlite_mb, "sqlite3 < script", "sqlite",
    "ratio <= 1.1, RSS <= 64 MB",
    "%s, RSS %s" % (verdict(ratio("sqlite"), 1.1), verdict(peak("sqlite"), 64)))
row("%d one-row INSERTs, PostgreSQL" % single_rows, "psql -q -f", "pg_single", "(none)", "")
row("%d one-row INSERTs, SQLite" % single_rows, "sqlite3 < script", "sqlite_single", "(none)", "")
if ("pg", "base") in runs:
    for w, what, peer in (("pg", "PostgreSQL", "psql -q -f"), ("sqlite", "SQLite", "sqlite3 < script"),
                          ("pg_single", "one-row INSERTs, PostgreSQL", "psql -q -f"),
                          ("sqlite_single", "one-row INSERTs, SQLite", "sqlite3 < script")):
        row("  baseline, %s" % what, peer, w, "", "", side="base")
head = ("workload", "peer", "ours s", "peer s", "ratio", "target", "RSS ours MB", "RSS peer MB",
        "result")
widths = [max(len(str(r[i])) for r in table + [head]) for i in range(len(head))]
print("%d rows, %d pairs per workload (A B alternately), medians; ratio = median of ours/peer "
      "per pair; times of the whole process%s" % (rows, pairs, "; baseline: " + baseline if baseline else ""))
for r in [head] + table:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
on = statistics.median(r[0] for r in ed["outline"])
off = statistics.median(r[0] for r in ed["no_outline"])
pairs_ratio = statistics.median(a[0] / b[0] for a, b in zip(ed["outline"], ed["no_outline"]))
print("SQL editor window (offscreen), %d-row listing until the summary shows, %d pairs: with the "
      "Outline %.2f s, without %.2f s, ratio %.3f (target <= 1.02: %s)"
      % (editor_rows, len(ed["outline"]), on, off, pairs_ratio, verdict(pairs_ratio, 1.02)))
ef = ed["execute_file"]
gap = max(r[1] for r in ef)
print("Execute File of the %d MB SQLite script: %.2f s (median), largest event-loop gap %.0f ms "
      "(target < 100 ms: %s), RSS %.0f MB"
      % (file_mb, statistics.median(r[0] for r in ef), gap, "pass" if gap < 100 else "MISS",
         max(r[2] for r in ef) / 1024))
PY
