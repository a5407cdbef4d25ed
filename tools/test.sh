#!/usr/bin/env bash
# Installs what is missing, builds a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts throwaway PostgreSQL and MariaDB servers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DWELKOR_SANITIZE=ON -DWELKOR_BENCH=OFF
fuzz/run-fuzz.sh --build-only # the fuzz targets must build; runs are long, see README
cd build-asan
../tools/with-test-servers.sh ctest --output-on-failure -j2 --timeout 600
