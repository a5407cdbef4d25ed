#!/usr/bin/env bash
# run-import-bench.sh [--rows N] [--pairs P]: CSV import speed and memory against the databases'
# own loaders. welkor-run --import (Append) into an empty SQLite table against sqlite3 .import,
# and Append and Update (the default mode) of the same lines against our Append; the same into
# PostgreSQL against psql \copy; Append and Append and Update of N/10 lines into a table of N
# rows (time per line at N/10 and at N/40: flat means no scan per line), and of N/10 new keys
# against Append. Last, the XML import of N/10 rows into SQLite against the CSV import of the
# same rows.
# Uses the Release tree build-bench (brought up to date here) and a throwaway PostgreSQL server.
# --baseline BIN: another welkor-run measured in the same pairs, right after ours, for before and
# after figures under the same load. --xml-only: the XML line alone (no PostgreSQL), in seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

rows=1000000
pairs=3
baseline=
xml_only=
while [ $# -gt 0 ]; do
  case "$1" in
  --rows) rows=$2; shift 2 ;;
  --pairs) pairs=$2; shift 2 ;;
  --baseline) baseline=$(realpath "$2"); shift 2 ;;
  --xml-only) xml_only=1; shift ;;
  *) echo "usage: bench/run-import-bench.sh [--rows N] [--pairs P] [--baseline BIN] [--xml-only]" >&2; exit 2 ;;
  esac
done
quarter=$((rows / 4))
tenth=$((rows / 10))
fortieth=$((rows / 40))

# Always: ninja builds only what changed, and a tree left from an older checkout is never measured.
echo "Building the Release tree (build-bench)..." >&2
tools/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DWELKOR_TESTS=OFF >&2
run_bin=$root/build-bench/welkor-run

work=$(mktemp -d /tmp/welkor-import-bench.XXXXXX)
chmod 755 "$work"
cleanup() { tools/pg-test-server.sh stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
. "$root/bench/bench-env.sh"
bench_env "$work"

echo "Making the inputs ($rows lines)..." >&2
table="CREATE TABLE t(id integer primary key, name varchar(40), amount real, created datetime,
  note text, qty integer);"
# csv FILE FIRST LAST: lines with a header, ids FIRST..LAST.
csv() {
  sqlite3 -csv -header :memory: "WITH RECURSIVE c(i) AS (SELECT $2 UNION ALL SELECT i + 1 FROM c WHERE i < $3)
    SELECT i AS id, 'customer ' || i AS name, i * 1.25 AS amount,
      datetime(1704067200 + i * 37, 'unixepoch') AS created,
      CASE WHEN i % 10 = 0 THEN '' ELSE 'note for row ' || i || ', in ' || (i % 7 + 1) || ' parts' END AS note,
      i % 100 AS qty FROM c" >"$1"
  chmod 644 "$1"
}
if [ -z "$xml_only" ]; then
  csv "$work/t.csv" 1 "$rows"
  csv "$work/quarter.csv" 1 "$quarter"
  # Half of them update rows of the table, half append.
  csv "$work/upd.csv" $((rows - tenth / 2 + 1)) $((rows + tenth / 2))
  csv "$work/upd_small.csv" $((rows - fortieth / 2 + 1)) $((rows + fortieth / 2))
  csv "$work/app.csv" $((rows + 1)) $((rows + tenth))
  csv "$work/app_small.csv" $((rows + 1)) $((rows + fortieth))
fi
# The XML dataset of the first N/10 rows, and the CSV of the same rows.
xml_rows=$tenth
csv "$work/x.csv" 1 "$xml_rows"
{
  echo '<?xml version="1.0" standalone="yes"?>'
  echo '<datapacket day="1" month="1" year="2024" version="2.0">'
  echo '<metadata><fielddefs><fielddef name="id" datatype="integer"/><fielddef name="name" datatype="string" fieldsize="40"/><fielddef name="amount" datatype="float"/><fielddef name="created" datatype="datetime"/><fielddef name="note" datatype="memo"/><fielddef name="qty" datatype="integer"/></fielddefs></metadata>'
  echo "<recorddata count=\"$xml_rows\">"
  sqlite3 :memory: "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $xml_rows)
    SELECT '<row><field name=\"id\" value=\"' || i || '\"/><field name=\"name\" value=\"customer ' || i
      || '\"/><field name=\"amount\" value=\"' || (i * 1.25) || '\"/><field name=\"created\" value=\"'
      || datetime(1704067200 + i * 37, 'unixepoch') || '\"/><field name=\"note\" value=\"'
      || CASE WHEN i % 10 = 0 THEN '' ELSE 'note for row ' || i || ', in ' || (i % 7 + 1) || ' parts' END
      || '\"/><field name=\"qty\" value=\"' || (i % 100) || '\"/></row>' FROM c"
  echo '</recorddata></datapacket>'
} >"$work/x.xml"
chmod 644 "$work/x.xml"
sqlite3 "$work/empty.db" "$table"
results=$work/results.tsv
: >"$results"
measure() { # WORKLOAD SIDE CMD...
  local workload=$1 side=$2; shift 2
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "failed: $*" >&2; cat "$work/err.txt" "$work/out.txt" | tail -20 >&2; exit 1; }
  if grep -q "Post Error\|Error at record" "$work/out.txt"; then
    echo "import errors: $*" >&2; head -20 "$work/out.txt" >&2; exit 1
  fi
  read -r secs kib <"$work/time.txt"
  printf '%s\t%s\t%s\t%s\n' "$workload" "$side" "$secs" "$kib" >>"$results"
}
# The XML import against the CSV import of the same rows, in pairs.
xml_pairs() {
  for i in $(seq 1 "$pairs"); do
    cp "$work/empty.db" "$work/ins.db"
    measure xml ours "$run_bin" --table t --import "$work/x.xml" "Data Source=$work/ins.db"
    grep -q "Import finished: $xml_rows of $xml_rows records processed" "$work/out.txt" || {
      echo "XML import incomplete:" >&2; head -20 "$work/out.txt" >&2; exit 1; }
    cp "$work/empty.db" "$work/ins.db"
    measure xml peer "$run_bin" --table t --import "$work/x.csv" --mode append "Data Source=$work/ins.db"
    if [ -n "$baseline" ]; then
      cp "$work/empty.db" "$work/ins.db"
      measure xml base "$baseline" --table t --import "$work/x.xml" "Data Source=$work/ins.db"
    fi
  done
}
# The XML line of the summary (and the baseline's, when measured).
xml_line() {
  python3 - "$results" "$tenth" "$baseline" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    w, side, secs, kib = line.rstrip("\n").split("\t")
    if w == "xml":
        runs.setdefault(side, []).append(float(secs))
def ratio(side): return statistics.median(a / b for a, b in zip(runs[side], runs["peer"]))
def verdict(value, limit): return "pass" if value <= limit else "MISS by %.0f%%" % (100 * (value / limit - 1))
print("XML import into SQLite, %dk rows: ours %.2f s, the CSV import of the same rows %.2f s, ratio %.2f "
      "(target <= 2.0: %s)" % (int(sys.argv[2]) // 1000, statistics.median(runs["ours"]),
                               statistics.median(runs["peer"]), ratio("ours"), verdict(ratio("ours"), 2.0)))
if "base" in runs:
    print("  baseline (%s): %.2f s, ratio %.2f" % (sys.argv[3], statistics.median(runs["base"]), ratio("base")))
PY
}
if [ -n "$xml_only" ]; then
  echo "Running $pairs pairs (XML only)..." >&2
  xml_pairs
  xml_line
  exit 0
fi
cp "$work/empty.db" "$work/full.db"
sqlite3 "$work/full.db" ".import --csv --skip 1 $work/t.csv t"

eval "$(tools/pg-test-server.sh start "$work/pg")"
export PGPASSWORD=secret
psql_base=(psql -X -q -h 127.0.0.1 -p "$WELKOR_PG_PORT" -U tester -d testdb -v ON_ERROR_STOP=1)
"${psql_base[@]}" -c "CREATE TABLE t(id integer primary key, name varchar(40), amount real,
  created timestamp, note text, qty integer)" >&2

pg_empty() { "${psql_base[@]}" -c "TRUNCATE t"; }

echo "Running $pairs pairs..." >&2
for i in $(seq 1 "$pairs"); do
  echo "  pair $i" >&2
  cp "$work/empty.db" "$work/ins.db"
  measure sqlite ours "$run_bin" --table t --import "$work/t.csv" --mode append "Data Source=$work/ins.db"
  cp "$work/empty.db" "$work/ins.db"
  measure sqlite peer sqlite3 "$work/ins.db" ".import --csv --skip 1 $work/t.csv t"
  cp "$work/empty.db" "$work/ins.db"
  measure sqlite_au ours "$run_bin" --table t --import "$work/t.csv" --mode append-update "Data Source=$work/ins.db"
  if [ -n "$baseline" ]; then
    cp "$work/empty.db" "$work/ins.db"
    measure sqlite base "$baseline" --table t --import "$work/t.csv" --mode append "Data Source=$work/ins.db"
    cp "$work/empty.db" "$work/ins.db"
    measure sqlite_au base "$baseline" --table t --import "$work/t.csv" --mode append-update "Data Source=$work/ins.db"
  fi
  pg_empty
  measure pg ours "$run_bin" --table t --import "$work/t.csv" --mode append "$WELKOR_PG_ODBC"
  pg_empty
  measure pg peer "${psql_base[@]}" -c "\\copy t from '$work/t.csv' csv header"
  if [ -n "$baseline" ]; then
    pg_empty
    measure pg base "$baseline" --table t --import "$work/t.csv" --mode append "$WELKOR_PG_ODBC"
  fi
done
xml_pairs
cp "$work/empty.db" "$work/ins.db"
measure sqlite_quarter ours "$run_bin" --table t --import "$work/quarter.csv" --mode append "Data Source=$work/ins.db"
# Into the full table: N/10 lines and N/40 lines, Append and Append and Update.
for mode in append append-update; do
  small=app_small; big=app
  [ "$mode" = append-update ] && { small=upd_small; big=upd; }
  cp "$work/full.db" "$work/work.db"
  measure "sqlite_${mode}_small" ours "$run_bin" --table t --import "$work/$small.csv" --mode "$mode" "Data Source=$work/work.db"
  cp "$work/full.db" "$work/work.db"
  measure "sqlite_${mode}" ours "$run_bin" --table t --import "$work/$big.csv" --mode "$mode" "Data Source=$work/work.db"
  if [ -n "$baseline" ]; then
    cp "$work/full.db" "$work/work.db"
    measure "sqlite_${mode}" base "$baseline" --table t --import "$work/$big.csv" --mode "$mode" "Data Source=$work/work.db"
  fi
done
# Only new keys into the full table: Append and Update against Append, in pairs.
for i in $(seq 1 "$pairs"); do
  for mode in append append-update; do
    cp "$work/full.db" "$work/work.db"
    measure "sqlite_new_$mode" ours "$run_bin" --table t --import "$work/app.csv" --mode "$mode" "Data Source=$work/work.db"
  done
done
pg_empty
"${psql_base[@]}" -c "\\copy t from '$work/t.csv' csv header" -c "VACUUM ANALYZE t"
for mode in append append-update; do
  small=app_small; big=app
  [ "$mode" = append-update ] && { small=upd_small; big=upd; }
  "${psql_base[@]}" -c "DELETE FROM t WHERE id > $rows"
  measure "pg_${mode}_small" ours "$run_bin" --table t --import "$work/$small.csv" --mode "$mode" "$WELKOR_PG_ODBC"
  "${psql_base[@]}" -c "DELETE FROM t WHERE id > $rows"
  measure "pg_${mode}" ours "$run_bin" --table t --import "$work/$big.csv" --mode "$mode" "$WELKOR_PG_ODBC"
  if [ -n "$baseline" ]; then
    "${psql_base[@]}" -c "DELETE FROM t WHERE id > $rows"
    measure "pg_${mode}" base "$baseline" --table t --import "$work/$big.csv" --mode "$mode" "$WELKOR_PG_ODBC"
  fi
done

# --- Native PostgreSQL (libpq, COPY) beside psqlODBC -------------------------------------------
# Append into an empty table against psql \copy; Append and Update of 10k lines (half of them
# new) into the N rows against \copy into a temporary table plus INSERT ... ON CONFLICT DO UPDATE,
# in one psql session. The password comes from PGPASSWORD.
pg_native="Provider=PostgreSQL;Data Source=127.0.0.1:$WELKOR_PG_PORT;Initial Catalog=testdb;User ID=tester"
upsert_lines=10000
csv "$work/upsert.csv" $((rows - upsert_lines / 2 + 1)) $((rows + upsert_lines / 2))
pg_full() { "${psql_base[@]}" -c "DELETE FROM t WHERE id > $rows" -c "VACUUM ANALYZE t"; }
pg_upsert_peer=("${psql_base[@]}" -c "CREATE TEMPORARY TABLE u (LIKE t)"
  -c "\\copy u from '$work/upsert.csv' csv header"
  -c "INSERT INTO t SELECT * FROM u ON CONFLICT (id) DO UPDATE SET name = excluded.name,
    amount = excluded.amount, created = excluded.created, note = excluded.note, qty = excluded.qty")
echo "Running $pairs native PostgreSQL pairs..." >&2
for i in $(seq 1 "$pairs"); do
  echo "  pair $i" >&2
  pg_empty
  measure pgn_append ours "$run_bin" --table t --import "$work/t.csv" --mode append "$pg_native"
  pg_empty
  measure pgn_append peer "${psql_base[@]}" -c "\\copy t from '$work/t.csv' csv header"
done
pg_empty
"${psql_base[@]}" -c "\\copy t from '$work/t.csv' csv header" -c "VACUUM ANALYZE t"
for i in $(seq 1 "$pairs"); do
  echo "  pair $i (append-update)" >&2
  pg_full
  measure pgn_upsert ours "$run_bin" --table t --import "$work/upsert.csv" --mode append-update "$pg_native"
  pg_full
  measure pgn_upsert peer "${pg_upsert_peer[@]}"
  pg_full
  measure pgn_upsert odbc "$run_bin" --table t --import "$work/upsert.csv" --mode append-update "$WELKOR_PG_ODBC"
done
"${psql_base[@]}" -At -c "SELECT count(*) FROM t" | grep -qx $((rows + upsert_lines / 2)) || {
  echo "append-update left another number of rows" >&2; exit 1; }

python3 - "$results" "$rows" "$quarter" "$tenth" "$fortieth" "$baseline" <<'PY'
import statistics, sys
path, rows, quarter, tenth, fortieth = sys.argv[1], *map(int, sys.argv[2:6])
runs = {}
for line in open(path):
    w, side, secs, kib = line.rstrip("\n").split("\t")
    runs.setdefault((w, side), []).append((float(secs), int(kib)))
def med(w, side="ours"): return statistics.median(r[0] for r in runs[(w, side)])
def peak(w, side="ours"): return max(r[1] for r in runs[(w, side)]) / 1024
def ratio(w, side="ours"): return statistics.median(a[0] / b[0] for a, b in zip(runs[(w, side)], runs[(w, "peer")]))
def verdict(value, limit): return "pass" if value <= limit else "MISS by %.0f%%" % (100 * (value / limit - 1))
def ratio_to(w, other, side="ours"): return statistics.median(a[0] / b[0] for a, b in zip(runs[(w, side)], runs[(other, side)]))
print("CSV import, %d lines, medians of the pairs; ratio = median of ours/peer per pair" % rows)
s_peak, s_quarter = peak("sqlite"), peak("sqlite_quarter")
print("SQLite append into an empty table: ours %.2f s, sqlite3 .import %.2f s, ratio %.2f (target <= 1.0: %s); "
      "RSS %.0f MB at %dk lines, %.0f MB at %dk (flat: %s)"
      % (med("sqlite"), med("sqlite", "peer"), ratio("sqlite"), verdict(ratio("sqlite"), 1.0),
         s_quarter, quarter // 1000, s_peak, rows // 1000, verdict(s_peak, s_quarter * 1.1 + 2)))
print("  for reference, a well-known SQLite browser: 0.76 s (measured once by hand, not installed here)")
print("SQLite append-update into an empty table: %.2f s, ratio to our append %.2f (target <= 1.2: %s); RSS %.0f MB"
      % (med("sqlite_au"), ratio_to("sqlite_au", "sqlite"), verdict(ratio_to("sqlite_au", "sqlite"), 1.2),
         peak("sqlite_au")))
print("SQLite append-update of %dk new keys into %dk rows: %.2f s, append %.2f s, ratio %.2f (target <= 1.2: %s)"
      % (tenth // 1000, rows // 1000, med("sqlite_new_append-update"), med("sqlite_new_append"),
         ratio_to("sqlite_new_append-update", "sqlite_new_append"),
         verdict(ratio_to("sqlite_new_append-update", "sqlite_new_append"), 1.2)))
print("PostgreSQL append into an empty table: ours %.2f s, psql \\copy %.2f s, ratio %.2f (target <= 5.0: %s); RSS %.0f MB"
      % (med("pg"), med("pg", "peer"), ratio("pg"), verdict(ratio("pg"), 5.0), peak("pg")))
for db in ("sqlite", "pg"):
    for mode in ("append", "append-update"):
        big, small = med("%s_%s" % (db, mode)), med("%s_%s_small" % (db, mode))
        per_big, per_small = big / tenth * 1e6, small / fortieth * 1e6
        print("%s %s into %dk rows: %dk lines %.2f s (%.1f us/line), %dk lines %.2f s (%.1f us/line): "
              "flat %s" % (db, mode, rows // 1000, tenth // 1000, big, per_big, fortieth // 1000, small,
                           per_small, verdict(per_big, per_small * 1.5)))
# Native PostgreSQL beside psqlODBC.
print("Native PostgreSQL append into an empty table: ours %.2f s, psql \\copy %.2f s, ratio %.2f "
      "(target <= 1.3: %s); psqlODBC %.2f s; RSS %.0f MB"
      % (med("pgn_append"), med("pgn_append", "peer"), ratio("pgn_append"),
         verdict(ratio("pgn_append"), 1.3), med("pg"), peak("pgn_append")))
print("Native PostgreSQL append-update of 10k lines into %dk rows: ours %.3f s, \\copy + INSERT ON "
      "CONFLICT %.3f s, ratio %.2f (target <= 3.0: %s); psqlODBC %.3f s (ratio %.1f)"
      % (rows // 1000, med("pgn_upsert"), med("pgn_upsert", "peer"), ratio("pgn_upsert"),
         verdict(ratio("pgn_upsert"), 3.0), med("pgn_upsert", "odbc"), ratio("pgn_upsert", "odbc")))
if ("sqlite", "base") in runs:
    print("Baseline (%s), measured in the same pairs:" % sys.argv[6])
    for db, peer in (("sqlite", "sqlite3 .import"), ("pg", "psql \\copy")):
        print("  %s append into an empty table: %.2f s, ratio to %s %.2f (ours %.2f)"
              % (db, med(db, "base"), peer, ratio(db, "base"), ratio(db)))
    print("  sqlite append-update into an empty table: %.2f s (ours %.2f)" % (med("sqlite_au", "base"), med("sqlite_au")))
    for db in ("sqlite", "pg"):
        for mode in ("append", "append-update"):
            w = "%s_%s" % (db, mode)
            print("  %s %s %dk lines: %.2f s (%.1f us/line), ours %.2f s (%.1f us/line)"
                  % (db, mode, tenth // 1000, med(w, "base"), med(w, "base") / tenth * 1e6,
                     med(w), med(w) / tenth * 1e6))
PY
xml_line
