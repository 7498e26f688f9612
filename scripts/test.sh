#!/bin/sh
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh [build directory]
# JOBS: how many compiles run at once; TEST_JOBS: how many tests (default:
# one a core each).
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
sh scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"${JOBS:-$(nproc)}"
cd "$build"
ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}"
