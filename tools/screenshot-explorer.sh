#!/usr/bin/env bash
# screenshot-explorer.sh BUILD_DIR [OUT.png]: draws the object explorer on an SQLite file with
# a generated SELECT in an SQL editor under Xvfb (OUT.png), and, when WELKOR_PG_ODBC names a
# PostgreSQL server, the explorer there with a procedure window (OUT-pg.png). Builds nothing:
# BUILD_DIR must hold tests/gui_tests.
set -euo pipefail
build=${1:?usage: screenshot-explorer.sh BUILD_DIR [OUT.png]}
out=$(realpath -m "${2:-explorer.png}")
exe="$build/tests/gui_tests"
[ -x "$exe" ] || { echo "no $exe: build the gui_tests target first" >&2; exit 1; }
WELKOR_EXPLORER_SCREENSHOT="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$exe" --gtest_filter='ExplorerScreenshot.*'
echo "$out"
