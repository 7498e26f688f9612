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
exec python3 - "$key" "$sim/keys.fifo" <<'PY'
import errno, os, struct, sys, time

EV_SYN, EV_KEY, EV_SW = 0, 1, 5
KEY_POWER, KEY_LIGHTS_TOGGLE, SW_LID = 116, 0x21e, 0

def record(kind, code, value):
    now = time.time()
    # struct input_event: struct timeval (two longs), u16 type, u16 code, s32 value
    return struct.pack("@llHHi", int(now), int((now % 1) * 1e6), kind, code, value)

def event(kind, code, value):
    return record(kind, code, value) + record(EV_SYN, 0, 0)

key, path = sys.argv[1], sys.argv[2]
data = {
    "power": event(EV_KEY, KEY_POWER, 1) + event(EV_KEY, KEY_POWER, 0),
    "light": event(EV_KEY, KEY_LIGHTS_TOGGLE, 1) + event(EV_KEY, KEY_LIGHTS_TOGGLE, 0),
    "cover-close": event(EV_SW, SW_LID, 1),
    "cover-open": event(EV_SW, SW_LID, 0),
}[key]

# Without a reader the open fails at once; the launcher reopens the pipe
# between writers, so try again for a few seconds.
deadline = time.time() + 5
while True:
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        break
    except OSError as e:
        if e.errno != errno.ENXIO or time.time() > deadline:
            sys.exit("%s: no launcher is reading the key device (%s)" % (path, e.strerror))
        time.sleep(0.05)
os.write(fd, data)
os.close(fd)
PY
