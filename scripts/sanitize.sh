#!/bin/sh
# Builds the whole tree with sanitizers in a build directory of its own and
# runs the test suite there. Reports of every process (the tests and the
# launchers they start) are written to files, so a fault in a child that the
# test only sees as "still running" fails the run too.
#
#   scripts/sanitize.sh [address|thread] [build directory]
#
# address: AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
#          the whole suite.
# thread:  ThreadSanitizer, the tests that exercise the two threads (the
#          sleep state machine, the command pipe reader and the key devices).
#
# SANITIZE_EXCLUDE: a regular expression of tests to leave out (ctest -E).
# JOBS: how many compiles run at once; TEST_JOBS: how many tests (default:
# one a core each).
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-address}
case "$mode" in
    address) build=${2:-build-asan} ;;
    thread)  build=${2:-build-tsan} ;;
    *) echo "usage: $0 [address|thread] [build directory]" >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc)}

sh scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE="$mode" -DLAUNCHER_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs"

case "$build" in
    /*) reports="$build/sanitizer-reports" ;;
    *)  reports="$root/$build/sanitizer-reports" ;;
esac
rm -rf "$reports"
mkdir -p "$reports"
supp="$root/tests/sanitizers"

# A request too large to serve fails as it does without the sanitizer
# (Qt then throws std::bad_alloc) rather than stopping the process with a
# report: the tests of absurd input see what the device would do.
#
# intercept_tls_get_addr=0: this runtime finds the bounds of a library's
# dynamic thread-local block by guessing the C library's layout from the
# block's address alone. A small block that malloc happens to place 16 bytes
# into a page (the GL dispatch library's, loaded by the offscreen platform)
# is then read as a header that is not there, and the leak check at exit
# crashes ("Tracer caught signal 11", the test fails) in about one run of a
# few hundred. Without the interception those blocks, allocated by the
# dynamic linker, are still roots of the leak check (use_ld_allocations).
#
# fast_unwind_on_malloc=0 stays although it makes every allocation several
# times dearer: Qt's libraries have no frame pointers, and with the fast
# unwinder the stacks of their allocations end there, so a leak report
# says only "<unknown module>" and the suppressions by library
# (tests/sanitizers/lsan.supp) no longer match. Tests whose work grows
# with the build's speed get their bounds from tests/support/BuildSpeed.h.
export ASAN_OPTIONS="log_path=$reports/asan:fast_unwind_on_malloc=0:allocator_may_return_null=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

status=0
cd "$build"
if [ "$mode" = address ]; then
    ctest --output-on-failure -j"${TEST_JOBS:-$jobs}" ${SANITIZE_EXCLUDE:+-E "$SANITIZE_EXCLUDE"} || status=$?
else
    # The state machine, the pipe reader thread with its hand-over to the
    # GUI thread, and the key device reader: their unit tests, and the
    # process tests that drive all three at once in the real launcher.
    ctest --output-on-failure -j"$jobs" \
        -R '^tst_(sleepgovernor|pipethread|keydevicereader|windowserver|commandpipe|badinput_pipe|badinput_keys|soak)$' \
        || status=$?
fi

# Files that hold only warnings (a huge request refused, see above) do not
# fail the run; they are shown.
for f in $(find "$reports" -type f | sort); do
    if grep -q -E 'ERROR: |runtime error|WARNING: ThreadSanitizer' "$f"; then
        echo "==== sanitizer report $f" >&2
        status=1
    else
        echo "==== sanitizer note $f" >&2
    fi
    cat "$f" >&2
done
exit $status
