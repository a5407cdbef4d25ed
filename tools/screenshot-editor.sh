#!/usr/bin/env bash
# screenshot-editor.sh BUILD_DIR [OUT.png]: draws an SQL editor after a run with one failed
# statement under Xvfb (OUT.png: the result page, OUT-editor.png: the script page). Builds
# nothing: BUILD_DIR must hold tests/gui_tests.
set -euo pipefail
build=${1:?usage: screenshot-editor.sh BUILD_DIR [OUT.png]}
out=$(realpath -m "${2:-editor-window.png}")
exe="$build/tests/gui_tests"
[ -x "$exe" ] || { echo "no $exe: build the gui_tests target first" >&2; exit 1; }
WELKOR_SCREENSHOT="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$exe" --gtest_filter='SqlEditorScreenshot.*'
echo "$out"
