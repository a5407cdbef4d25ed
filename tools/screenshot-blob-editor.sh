#!/usr/bin/env bash
# screenshot-blob-editor.sh BUILD_DIR [OUT.png]: draws the BLOB editor's four tabs on real values
# under Xvfb (OUT-hex.png, OUT-text.png, OUT-rtf.png, OUT-picture.png). Builds nothing:
# BUILD_DIR must hold tests/gui_tests.
set -euo pipefail
build=${1:?usage: screenshot-blob-editor.sh BUILD_DIR [OUT.png]}
out=$(realpath -m "${2:-blob-editor.png}")
exe="$build/tests/gui_tests"
[ -x "$exe" ] || { echo "no $exe: build the gui_tests target first" >&2; exit 1; }
WELKOR_BLOB_SCREENSHOT="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$exe" --gtest_filter='BlobEditorTest.Screenshots'
ls "${out%.png}"-*.png
