#!/bin/sh
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh [build directory]
# TEST_JOBS: how many tests run at once (default: one a core).
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
sh scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}"
