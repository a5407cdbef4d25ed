#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the Release build users run (as
# tools/start.sh makes it, tests on) and packages it, builds a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts throwaway PostgreSQL and MariaDB servers and runs every
# test on both builds against them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/check-format.sh
tools/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DWELKOR_BENCH=OFF
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DWELKOR_SANITIZE=ON -DWELKOR_BENCH=OFF
fuzz/run-fuzz.sh --build-only # the fuzz targets must build; runs are long, see README
tools/package.sh --from build-release >/dev/null # the Debian package builds and passes its checks

# Both suites run, whatever the first gives; the run fails when either does.
tools/with-test-servers.sh bash -c '
  status=0
  for build in build-release build-asan; do
    echo "== tests: $build"
    (cd "$build" && ctest --output-on-failure -j2 --timeout 600) || status=1
  done
  exit $status'
