#!/usr/bin/env python3
"""Input records as a key device sends them, for the simulated device's key
pipe: the one writer used by scripts/sim-key.sh and the benchmarks.

    scripts/inputrecords.py power|light|cover-close|cover-open|up|down|enter|back|page-up|page-down PIPE
"""
import errno
import os
import struct
import sys
import time

EV_SYN, EV_KEY, EV_SW = 0, 1, 5
SYN_REPORT = 0
KEY_POWER, KEY_LIGHTS_TOGGLE, KEY_SELECT, SW_LID = 116, 0x21E, 0x161, 0
KEY_ENTER, KEY_UP, KEY_PAGEUP, KEY_DOWN, KEY_PAGEDOWN, KEY_BACK = 28, 103, 104, 108, 109, 158
# struct input_event on this machine: struct timeval (two longs), u16 type,
# u16 code, s32 value.
INPUT_EVENT = struct.Struct("@llHHi")

# Each key: its events, each sent with a sync record after it.
KEYS = {
    "power": ((EV_KEY, KEY_POWER, 1), (EV_KEY, KEY_POWER, 0)),
    "light": ((EV_KEY, KEY_LIGHTS_TOGGLE, 1), (EV_KEY, KEY_LIGHTS_TOGGLE, 0)),
    "cover-close": ((EV_SW, SW_LID, 1),),
    "cover-open": ((EV_SW, SW_LID, 0),),
    "select": ((EV_KEY, KEY_SELECT, 1), (EV_KEY, KEY_SELECT, 0)),
}
# The keys that move through the list and its dialogs: a press and a release.
for name, code in (("up", KEY_UP), ("down", KEY_DOWN), ("enter", KEY_ENTER), ("back", KEY_BACK),
                   ("page-up", KEY_PAGEUP), ("page-down", KEY_PAGEDOWN)):
    KEYS[name] = ((EV_KEY, code, 1), (EV_KEY, code, 0))


def records(key):
    """The records of one named key, stamped now."""
    now = time.time()
    sec, usec = int(now), int((now % 1) * 1e6)
    return b"".join(INPUT_EVENT.pack(sec, usec, kind, code, value) + INPUT_EVENT.pack(sec, usec, EV_SYN, SYN_REPORT, 0)
                    for kind, code, value in KEYS[key])


def send(key, path, timeout=5.0):
    """Writes the key into the pipe in one opening. Without a reader the
    open fails at once; the launcher reopens the pipe between writers, so
    it is tried again until the timeout."""
    deadline = time.time() + timeout
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO or time.time() > deadline:
                sys.exit("%s: no launcher is reading the key device (%s)" % (path, e.strerror))
            time.sleep(0.05)
    try:
        os.write(fd, records(key))
    finally:
        os.close(fd)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in KEYS:
        sys.exit("usage: %s %s PIPE" % (sys.argv[0], "|".join(KEYS)))
    send(sys.argv[1], sys.argv[2])
