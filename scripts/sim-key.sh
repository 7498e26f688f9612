#!/bin/sh
# Presses a key of the simulated device: writes input records (and a sync
# record after each) into its key device pipe, as the kernel would.
#   scripts/sim-key.sh KEY [sim directory]
# KEY: power, cover-close, cover-open, light (the three the launcher watches
# always), or up, down, enter, back, page-up, page-down (the list, its pages
# and the dialogs).
set -e
key=$1
sim=${2:-$(dirname "$0")/../sim}
keys="power|cover-close|cover-open|light|up|down|enter|back|page-up|page-down"
case "$key" in
    power|cover-close|cover-open|light|up|down|enter|back|page-up|page-down) ;;
    *) echo "usage: $0 $keys [sim directory]" >&2; exit 2 ;;
esac
exec python3 "$(dirname "$0")/inputrecords.py" "$key" "$sim/keys.fifo"
