#!/bin/sh
# The long runs of the soak and fault tests (the suite runs short ones):
# 1000 sleep and wake cycles, an idle minute for the inactivity timeout, and
# 200 kills of the launcher while it stores its settings.
#
#   scripts/soak.sh [build directory] [cycles]
#
# Builds first if needed. SOAK_SEED picks another random interleaving.
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
cycles=${2:-1000}
[ -d "$build" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target tst_soak tst_faults launcher launcher_testtool
export QT_QPA_PLATFORM=offscreen
# Qt Test ends a test function after 5 minutes by default.
export QTEST_FUNCTION_TIMEOUT=3600000
SOAK_CYCLES=$cycles "$build/tests/tst_soak"
FAULT_WRITER_RUNS=200 FAULT_LAUNCHER_RUNS=200 "$build/tests/tst_faults"
