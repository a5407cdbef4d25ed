#!/usr/bin/env bash
# screenshot-table.sh BUILD_DIR [OUT.png]: draws a table window on an SQLite database under
# Xvfb (OUT.png: the Data tab sorted by name, OUT-fields.png: the Fields tab). Builds nothing:
# BUILD_DIR must hold tests/gui_tests.
set -euo pipefail
build=${1:?usage: screenshot-table.sh BUILD_DIR [OUT.png]}
out=$(realpath -m "${2:-table-window.png}")
exe="$build/tests/gui_tests"
[ -x "$exe" ] || { echo "no $exe: build the gui_tests target first" >&2; exit 1; }
WELKOR_TABLE_SCREENSHOT="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$exe" --gtest_filter='TableWindowScreenshot.*'
echo "$out"
