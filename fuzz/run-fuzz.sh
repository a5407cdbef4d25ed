#!/usr/bin/env bash
# run-fuzz.sh [SECONDS [TARGET...]]: builds the fuzz targets with clang into build-fuzz and runs
# each one (or the TARGETs named), one after the other, for SECONDS (default 60).
# run-fuzz.sh --build-only: builds and runs nothing.
# Inputs that crash a target land in build-fuzz/artifacts/<target>/; the growing corpus lives in
# build-fuzz/corpus/<target>/, seeded from fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-fuzz
targets=(script_splitter connection_string history_file csv_import xml_dataset
  rtf_reader pcx_decoder eps_preview)

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
[ "${1:-}" = "--build-only" ] && exit 0

seconds=${1:-60}
[ $# -gt 1 ] && targets=("${@:2}")
# The targets write a file for every input: on a RAM file system that costs no disk sync.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  echo "== $target: $seconds s"
  if ! "$build/fuzz_$target" "$build/corpus/$target" "fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
      -artifact_prefix="$build/artifacts/$target/" -print_final_stats=1; then
    echo "== $target: FOUND a failing input, see $build/artifacts/$target/"
    status=1
  fi
done
exit $status
