#!/bin/sh
# Sends one command to the simulated device's launcher through its command
# pipe (exit, suspend, fl+, fl-, flt, fld, c-, c+, n+, dfu, quit).
#   scripts/sim-command.sh COMMAND [sim directory]
set -e
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [sim directory]" >&2; exit 2; }
sim=${2:-$(dirname "$0")/../sim}
# Opening a pipe for writing waits for its reader; give up after a while.
timeout 5 sh -c 'printf "%s\n" "$1" > "$2"' sh "$1" "$sim/command.fifo" || {
    echo "$0: no launcher is reading $sim/command.fifo" >&2
    exit 1
}
