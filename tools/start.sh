#!/usr/bin/env bash
# Installs what is missing, builds and starts Welkor.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DWELKOR_TESTS=OFF -DWELKOR_BENCH=OFF
exec build/welkor "$@"
