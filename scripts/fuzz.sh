#!/bin/sh
# Builds the libFuzzer targets (fuzz/) with clang and runs them.
#
#   scripts/fuzz.sh TARGET SECONDS     one target, e.g. fuzz_keyrecord 60
#   scripts/fuzz.sh all SECONDS        every target side by side, SECONDS each
#   scripts/fuzz.sh list               the targets
#
# Each target starts from its seed corpus in fuzz/corpus/TARGET (never
# written to); what it learns goes to build-fuzz/corpus/TARGET and any input
# that fails to build-fuzz/artifacts/, each target's output to
# build-fuzz/logs/TARGET.log. Exits non-zero when a target fails.
# FUZZ_BUILD names another build directory; FUZZ_JOBS runs that many
# fuzzing processes per target.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FUZZ_BUILD:-build-fuzz}
targets=$(sed -n 's/^launcher_fuzz_target(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)

case "$1" in
    list) echo "$targets"; exit 0 ;;
    "") echo "usage: $0 TARGET|all SECONDS" >&2; exit 2 ;;
esac
what=$1
seconds=${2:-60}
if [ "$what" = all ]; then
    run=$targets
else
    echo "$targets" | grep -qx "$what" || { echo "unknown target $what; one of:" $targets >&2; exit 2; }
    run=$what
fi

EXTRA_PACKAGES="clang libclang-rt-dev $EXTRA_PACKAGES" sh scripts/install-deps.sh
cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target $run

mkdir -p "$build/artifacts" "$build/logs"

# One target on its corpus; its output goes to logs/TARGET.log.
fuzz_one() {
    t=$1
    mkdir -p "$build/corpus/$t"
    # Under the sanitizers the fuzzer stops at the first fault and leaves
    # the input in artifacts/; -timeout catches hangs, -rss_limit_mb runaway
    # memory.
    parallel=""
    [ -n "$FUZZ_JOBS" ] && parallel="-jobs=$FUZZ_JOBS -workers=$FUZZ_JOBS"
    # Parallel jobs write their logs into the working directory.
    # shellcheck disable=SC2086
    (cd "$build" &&
     QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="detect_leaks=1:$ASAN_OPTIONS" \
     "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $parallel \
         -artifact_prefix="artifacts/$t-" -print_final_stats=1 \
         "corpus/$t" "$root/fuzz/corpus/$t") > "$build/logs/$t.log" 2>&1
}

# The targets run side by side: each runs for a time, not a number of
# inputs, so the whole run takes SECONDS however many there are.
echo "== fuzzing $seconds s:" $run
pids=""
for t in $run; do
    fuzz_one "$t" &
    pids="$pids $!"
done
status=0
# shellcheck disable=SC2086
set -- $pids
for t in $run; do
    result=ok
    wait "$1" || { result=FAILED; status=1; }
    shift
    echo "== $t: $result"
    # The fuzzer's own summary; a failing target's whole output.
    if [ "$result" = ok ]; then
        grep -E '^(stat::|Done |INFO: Running with entropic|#[0-9]+.*DONE)' "$build/logs/$t.log" || true
    else
        cat "$build/logs/$t.log"
    fi
done
exit $status
