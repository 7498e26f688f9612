#!/bin/sh
# Builds the launcher and the benchmark floors, then runs every benchmark and
# prints one table (see docs/benchmarks.md).
#   sh bench/run.sh [--build DIR] [--smoke] [--only NAME,...] [--markdown FILE]
set -e
cd "$(dirname "$0")/.."
build=build
prev=""
for arg in "$@"; do
    [ "$prev" = "--build" ] && build=$arg
    prev=$arg
done
sh scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Wayland client of the clients figure, in a build with the window server
# for applications.
client=""
cmake --build "$build" --target help 2>/dev/null | grep -q bench_frame_client \
    && client="bench_frame_client bench_client_panel recording-client"
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target launcher bench_floor_gui bench_floor_pipe \
    bench_floor_decode bench_picture bench_pipe_client bench_screen_updates $client
exec python3 bench/run.py --build "$build" "$@"
