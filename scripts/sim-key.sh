#!/bin/sh
# Presses a key of the simulated device: writes input records (and a sync
# record after each) into its key device pipe, as the kernel would.
#   scripts/sim-key.sh power|cover-close|cover-open|light [sim directory]
set -e
key=$1
sim=${2:-$(dirname "$0")/../sim}
case "$key" in
    power|cover-close|cover-open|light) ;;
    *) echo "usage: $0 power|cover-close|cover-open|light [sim directory]" >&2; exit 2 ;;
esac
exec python3 "$(dirname "$0")/inputrecords.py" "$key" "$sim/keys.fifo"
