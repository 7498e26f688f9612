"""The scenario table of the emulated reader: one boot, the scenarios in
order, each checked against the launcher's log and a screendump; each
prints its time. Run by scripts/emulated-reader.sh."""
import argparse
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import machine  # noqa: E402
import pngwriter  # noqa: E402

WIDTH, HEIGHT = machine.WIDTH, machine.HEIGHT
# The framebuffer console's character cell: its cursor and its text would
# show first in the cell at the top left.
CELL = (8, 16)


def sleep_picture_rows():
    """The sleep picture, as large as the screen: bands of horizontal and
    vertical grey ramps, so that any pixel out of place (a console cell, a
    scaled or shifted picture) changes the screen."""
    return [[(x * 255 // (WIDTH - 1)) if (y // 100) % 2 == 0 else (y * 255 // (HEIGHT - 1))
             for x in range(WIDTH)] for y in range(HEIGHT)]


def write_sleep_picture(path):
    with open(path, "wb") as f:
        f.write(pngwriter.encode(WIDTH, HEIGHT, sleep_picture_rows(), pngwriter.GREY))


def grey_screen(rows):
    return bytes(v for row in rows for v in row for _ in range(3))


def pattern_screen():
    """What fb-pattern draws: 40-pixel black and white squares."""
    return bytes(255 if ((x // 40 + y // 40) % 2) else 0
                 for y in range(HEIGHT) for x in range(WIDTH) for _ in range(3))


def write_png(path, pixels):
    rows = [[c for x in range(WIDTH) for c in (*pixels[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3], 255)]
            for y in range(HEIGHT)]
    with open(path, "wb") as f:
        f.write(pngwriter.encode(WIDTH, HEIGHT, rows, pngwriter.RGBA))


class Failure(Exception):
    pass


def differing(a, b):
    """Number of pixels that differ, and the first one (x, y)."""
    count, first = 0, None
    for i in range(0, min(len(a), len(b)), 3):
        if a[i:i + 3] != b[i:i + 3]:
            count += 1
            if first is None:
                first = ((i // 3) % WIDTH, (i // 3) // WIDTH)
    return count, first


class Reader:
    """The checks of the table, on one running machine."""

    def __init__(self, m, work):
        self.m = m
        self.work = work
        self.dumps = 0
        self.list_page = None
        self.sleep_picture = grey_screen(sleep_picture_rows())

    def sh(self, command, timeout=30):
        return self.m.run(command, timeout)[1]

    def log_after_mark(self, pattern, seconds=20):
        status, output = self.m.run("waitlog '%s' %d" % (pattern, seconds), seconds + 10, check=False)
        if status != 0:
            raise Failure(output)
        return output

    def log_in_order(self, lines, seconds=20):
        """Waits for the log since the mark to hold the lines in this order."""
        end = time.monotonic() + seconds
        while True:
            log = self.sh("tail -n +$((marked + 1)) $log")
            position, missing = 0, None
            for line in lines:
                found = log.find(line, position)
                if found < 0:
                    missing = line
                    break
                position = found + len(line)
            if missing is None:
                return log
            if time.monotonic() > end:
                raise Failure("the log lacks %r after the earlier steps:\n%s" % (missing, log))
            time.sleep(0.2)

    def dump(self, name):
        self.dumps += 1
        path = os.path.join(self.work, "%02d-%s.ppm" % (self.dumps, name))
        width, height, pixels = self.m.screendump(path)
        if (width, height) != (WIDTH, HEIGHT):
            raise Failure("screendump %s is %d x %d" % (path, width, height))
        return pixels

    def no_console(self, pixels, expected_cell, what):
        """The top left character cell holds what the page has there: no
        cursor of the framebuffer console and none of its text."""
        for y in range(CELL[1]):
            row = pixels[y * WIDTH * 3:(y * WIDTH + CELL[0]) * 3]
            if row != expected_cell[y]:
                raise Failure("%s: the console's cell at the top left is on the screen (line %d: %s)"
                              % (what, y, row.hex()))

    def screen_becomes(self, expected, name, seconds=10):
        """Waits for the screen to show exactly what it must."""
        end = time.monotonic() + seconds
        while True:
            pixels = self.dump(name)
            count, first = differing(pixels, expected)
            if count == 0:
                return pixels
            if time.monotonic() > end:
                write_png(os.path.join(self.work, name + "-seen.png"), pixels)
                raise Failure("%s: %d pixels differ from what it must show, the first at %s (seen: %s-seen.png)"
                              % (name, count, first, name))
            time.sleep(0.2)

    def page_cell(self, pixels):
        return [pixels[y * WIDTH * 3:(y * WIDTH + CELL[0]) * 3] for y in range(CELL[1])]

    def wait_asleep(self):
        """The kernel's last word before the machine idles in suspend."""
        self.m.expect(b"Suspending console", 30)
        # The last devices and the CPUs go to sleep after that line.
        time.sleep(0.5)

    def suspend_count(self):
        # The kernel's own lines may come in between on the serial console.
        output = self.sh("echo \"suspends: $(cat /sys/power/suspend_stats/success)\"")
        return int(re.search(r"suspends: (\d+)", output).group(1))


def scenario_start(r):
    """The start script picks the eink platform; the launcher reads the key
    devices it finds by their capabilities."""
    r.sh(". /etc/reader.sh; echo 7 > /proc/sys/kernel/printk; marked=0")
    try:
        r.log_after_mark("displaywarden: panel updates", 30)
    except Failure as failure:
        raise Failure("%s\nthe start script's output ends with:\n%s"
                      % (failure, r.sh("tail -n 8 /run/launcher-start.log")))
    platform = r.sh("tr '\\0' '\\n' < /proc/$(pidof launcher)/environ | grep '^QT_QPA_PLATFORM='")
    if "QT_QPA_PLATFORM=eink:fb=/dev/fb0" not in platform:
        raise Failure("the launcher runs with %r, not the eink platform" % platform.strip())
    for name in ("gpio-keys", "QEMU Virtio Keyboard", "Sleep cover", "Front light key"):
        event = r.sh("for d in /sys/class/input/event*; do [ \"$(cat $d/device/name)\" = '%s' ] && echo ${d##*/}; done; true" % name).strip()
        if not event:
            raise Failure("no input device %r in the guest" % name)
        r.log_after_mark("Key device /dev/input/%s: found" % event)


def scenario_list_page(r):
    """The list page on the screen, with no console cursor over it (the
    cursor blinks: several looks)."""
    r.log_after_mark("front_light_set_on")
    time.sleep(1)
    first = r.dump("list")
    for _ in range(4):
        time.sleep(0.15)
        again = r.dump("list")
        count, where = differing(first, again)
        if count:
            raise Failure("the list page changes by itself (%d pixels, the first at %s): a console over it?"
                          % (count, where))
    white = [b"\xff" * (CELL[0] * 3)] * CELL[1]
    r.no_console(first, white, "list page")
    dark = sum(1 for i in range(0, len(first), 3) if first[i] < 128)
    if not 0.002 < dark / (WIDTH * HEIGHT) < 0.2:
        raise Failure("the list page has %d dark pixels: not a page of buttons" % dark)
    r.list_page = first
    write_png(os.path.join(r.work, "list.png"), first)


def scenario_focus_keys(r):
    """The keyboard's Down moves the focus to the next button, Up back."""
    r.sh("mark")
    r.m.send_key("down")
    end = time.monotonic() + 10
    while True:
        count, _ = differing(r.dump("focus-down"), r.list_page)
        if count:
            break
        if time.monotonic() > end:
            raise Failure("Down changed nothing on the screen")
        time.sleep(0.2)
    r.m.send_key("up")
    r.screen_becomes(r.list_page, "focus-up")


def scenario_power_sleep(r):
    """The power key: the sleep picture on the screen, then suspend.sh,
    which really suspends."""
    before = r.suspend_count()
    r.sh("mark")
    r.m.press_power_key()
    r.wait_asleep()
    pixels = r.screen_becomes(r.sleep_picture, "sleep", 2)
    r.no_console(pixels, r.page_cell(r.sleep_picture), "sleep picture")
    write_png(os.path.join(r.work, "sleep.png"), pixels)
    r.suspended_before = before


def scenario_power_wake(r):
    """The power key wakes it; the page is back, pixel for pixel."""
    r.m.press_power_key()
    r.m.expect(b"suspend exit", 30)
    if r.suspend_count() != r.suspended_before + 1:
        raise Failure("the kernel counts no suspend")
    # The script's end and the key that woke the machine may come in
    # either order: Suspending -> Resuming -> Active, or Suspending ->
    # Active with the script ending within its 200 ms.
    r.log_in_order(["Power button", "Active -> PowerBtn -> Suspending", "Screensaver image: sleep.png",
                    "Suspending...reason: PowerBtn", "Sleep picture on the panel", "-> PowerBtn -> Active",
                    "Resumed"])
    r.log_in_order(["Sleep picture on the panel", "suspend.sh exited with code 0"])
    r.screen_becomes(r.list_page, "woken")


def scenario_cover(r):
    """The cover closes: the device really suspends. The power key wakes it
    with the cover still closed: the wake steps, then "Sleep cover button
    pressed" and the suspend steps again. The emulated cover has no wake-up
    interrupt and cannot wake a sleeping machine, so from the first wake on
    the kernel refuses to suspend (a file that takes no writes is put in
    the place of /sys/power/state): suspend.sh ends at once, the launcher
    waits awake in Resuming with the sleep picture, and the cover opens."""
    before = r.suspend_count()
    # Not a child of the serial shell: the end of a background job of its
    # own would end that shell (busybox's ash, reading the console).
    r.sh("mark; s0=$(cat /sys/power/suspend_stats/success); "
         "( (until [ \"$(cat /sys/power/suspend_stats/success)\" -gt $s0 ]; do usleep 10000; done; "
         "mount --bind /proc/version /sys/power/state) > /dev/null 2>&1 & )")
    try:
        r.sh("keys lid 1")
        r.wait_asleep()
        r.screen_becomes(r.sleep_picture, "cover-asleep", 2)
        # The mount above races the launcher's next suspend after the wake;
        # should the suspend win, the power key wakes the machine again.
        for _ in range(3):
            r.m.press_power_key()
            r.m.expect(b"suspend exit", 30)
            try:
                r.m.expect(b"Suspending console", 3)
            except machine.GuestError:
                break
            time.sleep(0.5)
        r.log_in_order(["Sleep cover button pressed", "Active -> SleepCoverPressed -> Suspending",
                        "-> PowerBtn -> Active", "Resumed", "Sleep cover button pressed",
                        "Active -> SleepCoverPressed -> Suspending", "the kernel refused",
                        "Suspending -> Resume -> Resuming"])
        if r.suspend_count() <= before:
            raise Failure("the kernel counts no suspend for the closed cover")
        r.screen_becomes(r.sleep_picture, "cover-closed")
        r.sh("mark; keys lid 0")
        r.log_after_mark("Sleep cover button released")
        r.log_after_mark("Resuming -> SleepCoverReleased -> Active")
    finally:
        r.sh("umount /sys/power/state 2>/dev/null; true")
    r.screen_becomes(r.list_page, "cover-opened")


def light_is_on(r):
    """The backlight's GPIO line, as the GPIO controller's driver reports it
    ("gpio-4 (...|backlight) out hi")."""
    line = r.sh("grep backlight /sys/kernel/debug/gpio").strip()
    if " out " not in line:
        raise Failure("no backlight line among the GPIOs: %r" % line)
    return line.endswith("hi") or " hi " in line


def scenario_light(r):
    """The light key and the pipe's "flt" switch the backlight."""
    if light_is_on(r):
        raise Failure("the light is on at start")
    r.sh("mark; keys light")
    r.log_after_mark("Light button")
    r.log_after_mark(r"front_light_set_on\( 1 \)")
    if not light_is_on(r):
        raise Failure("the light key left the backlight off")
    r.sh("mark; printf 'flt\\n' > $(tr '\\0' '\\n' < /proc/$(pidof launcher)/environ | sed -n 's/^NORTHQUILL_FIFO=//p')")
    r.log_after_mark(r"front_light_set_on\( 0 \)")
    if light_is_on(r):
        raise Failure("\"flt\" left the backlight on")
    r.screen_becomes(r.list_page, "light")


def scenario_application(r):
    """An application that draws itself, started from the list, and its
    end: the list page is back, pixel for pixel."""
    r.sh("mark; rm -f /run/pattern.stop")
    r.m.send_key("ret")
    r.log_after_mark("Executing: /usr/local/bin/fb-pattern")
    r.screen_becomes(pattern_screen(), "application", 15)
    r.sh("mark; touch /run/pattern.stop")
    r.log_after_mark("fb-pattern.* exited with code 0")
    r.screen_becomes(r.list_page, "application-ended")


def scenario_exit(r):
    """"exit" ends the launcher; the start script runs the way back the
    environment file names (it starts the launcher again here)."""
    r.sh("mark; rm -f /run/way-back; old=$(pidof launcher); printf 'exit\\n' > $(tr '\\0' '\\n' < /proc/$old/environ | sed -n 's/^NORTHQUILL_FIFO=//p')")
    r.sh("w=0; until [ -s /run/way-back ] || [ $w -ge 100 ]; do usleep 100000; w=$((w + 1)); done; test -s /run/way-back")
    r.log_after_mark("displaywarden: panel updates", 30)
    if r.sh("pidof launcher; echo $old").split()[0] == r.sh("echo $old").strip():
        raise Failure("the launcher did not end on \"exit\"")
    time.sleep(1)
    r.screen_becomes(r.list_page, "way-back")


def scenario_rtc_wake(r):
    """The clock's alarm wakes the sleeping machine: suspend.sh goes back to
    sleep (it was neither the power key nor the cover), the launcher stays
    in Suspending; the power key then wakes it."""
    before = r.suspend_count()
    r.sh("mark; echo 0 > /sys/class/rtc/rtc0/wakealarm; echo +3 > /sys/class/rtc/rtc0/wakealarm")
    r.m.press_power_key()
    r.wait_asleep()
    r.m.expect(b"suspend exit", 30)
    r.wait_asleep()
    r.screen_becomes(r.sleep_picture, "rtc-asleep", 2)
    r.m.press_power_key()
    r.m.expect(b"suspend exit", 30)
    r.log_after_mark("Resumed")
    log = r.sh("tail -n +$((marked + 1)) $log")
    if "back to sleep" not in log:
        raise Failure("suspend.sh did not say it went back to sleep:\n" + log)
    if "Resuming ->" in log.split("back to sleep")[0]:
        raise Failure("the launcher left Suspending at the alarm's wake:\n" + log)
    if r.suspend_count() != before + 2:
        raise Failure("the kernel counts %d suspends, not 2" % (r.suspend_count() - before))
    r.screen_becomes(r.list_page, "rtc-woken")


def console_mode(r):
    """The console's display and keyboard modes, as the kernel has them."""
    return r.sh("console-mode /dev/tty1").strip()


def scenario_console_back(r):
    """The console under the screen: in graphics mode with its keyboard off
    while the launcher runs; in text mode with its keyboard, its text screen
    on the framebuffer, when a fault ends the launcher (the start script
    held meanwhile, so that it starts none again) and when the launcher
    exits."""
    if console_mode(r) != "graphics off":
        raise Failure("the console is in %r while the launcher runs" % console_mode(r))
    r.sh("launcher=$(pidof launcher); script=$(cut -d' ' -f4 /proc/$launcher/stat); kill -STOP $script; mark")
    # Its parent held, the launcher stays a zombie once it has ended.
    r.sh("kill -SEGV $launcher; ended() { grep -q '^State:.*Z' /proc/$launcher/status; }; "
         "w=0; until ended || [ $w -ge 100 ]; do usleep 100000; w=$((w + 1)); done; ended")
    for how in ("a fault", "its exit"):
        if console_mode(r) != "text unicode":
            raise Failure("after %s the console is in %r" % (how, console_mode(r)))
        end = time.monotonic() + 5
        while differing(r.dump("console"), r.list_page)[0] < WIDTH * HEIGHT // 2:
            if time.monotonic() > end:
                raise Failure("after %s the console's text screen is not back" % how)
            time.sleep(0.2)
        if how == "a fault":
            r.sh("kill -CONT $script")
            r.log_after_mark("displaywarden: panel updates", 30)
            if console_mode(r) != "graphics off":
                raise Failure("the launcher started again leaves the console in %r" % console_mode(r))
            r.screen_becomes(r.list_page, "restarted")
            r.sh("kill -TERM $script; w=0; while [ -e /proc/$script ] && [ $w -lt 300 ]; do usleep 100000; w=$((w + 1)); done; ! [ -e /proc/$script ]", 60)


def scenario_keys_through_qt(r):
    """A HEARTH_KEYS that names the power key, the cover and the light key:
    the start script names Qt's keyboard plugin, the launcher hands it the
    keyboard left out (found by its capabilities) and reads none but the
    three itself; Down reaches the page through Qt."""
    events = {}
    for name in ("gpio-keys", "QEMU Virtio Keyboard", "Sleep cover", "Front light key"):
        events[name] = r.sh("for d in /sys/class/input/event*; do [ \"$(cat $d/device/name)\" = '%s' ] && echo /dev/input/${d##*/}; done; true" % name).strip()
    keys = ":".join(events[name] for name in ("gpio-keys", "Sleep cover", "Front light key"))
    r.sh("mark; (HEARTH_KEYS=%s setsid sh -c 'exec /reader/launcher/launcher-start.sh' < /dev/tty1 > /run/launcher-start.log 2>&1 9>&- &)" % keys)
    r.log_after_mark("displaywarden: panel updates", 30)
    plugins = r.sh("tr '\\0' '\\n' < /proc/$(pidof launcher)/environ | grep '^QT_QPA_GENERIC_PLUGINS=' || true").strip()
    if plugins != "QT_QPA_GENERIC_PLUGINS=evdevkeyboard:":
        raise Failure("the start script gave the launcher %r, not Qt's keyboard plugin" % plugins)
    log = r.sh("tail -n +$((marked + 1)) $log")
    if "Key device" in log:
        raise Failure("the launcher looked for key devices of its own:\n" + log)
    time.sleep(1)
    r.screen_becomes(r.list_page, "qt-keys")
    r.m.send_key("down")
    end = time.monotonic() + 10
    while differing(r.dump("qt-keys-down"), r.list_page)[0] == 0:
        if time.monotonic() > end:
            raise Failure("Down through Qt's keyboard changed nothing on the screen")
        time.sleep(0.2)
    r.m.send_key("up")
    r.screen_becomes(r.list_page, "qt-keys-up")


SCENARIOS = [
    ("start", scenario_start),
    ("list page", scenario_list_page),
    ("focus keys", scenario_focus_keys),
    ("power key: sleep", scenario_power_sleep),
    ("power key: wake", scenario_power_wake),
    ("cover", scenario_cover),
    ("light", scenario_light),
    ("application", scenario_application),
    ("exit, way back", scenario_exit),
    ("rtc wake", scenario_rtc_wake),
    ("console back", scenario_console_back),
    ("keys through Qt", scenario_keys_through_qt),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--dtb", required=True)
    parser.add_argument("--screenshots", help="folder for the list page and the sleep picture")
    options = parser.parse_args()

    m = machine.Machine(options.work, options.kernel, options.initrd, options.dtb,
                        log=os.path.join(options.work, "console.log"))
    r = Reader(m, options.work)
    started = time.monotonic()
    passed, failed = 0, 0
    try:
        m.start()
        print("%-20s %5.1f s" % ("boot", time.monotonic() - started), flush=True)
        for name, scenario in SCENARIOS:
            began = time.monotonic()
            try:
                scenario(r)
                passed += 1
                print("%-20s %5.1f s  passed" % (name, time.monotonic() - began), flush=True)
            except (Failure, machine.GuestError) as failure:
                failed += 1
                print("%-20s %5.1f s  FAILED: %s" % (name, time.monotonic() - began, failure), flush=True)
                # What follows builds on this one.
                break
    finally:
        try:
            if m.process and m.process.poll() is None:
                print(m.run("cat /data/launcher.log /run/launcher-start.log", 10, check=False)[1],
                      file=open(os.path.join(options.work, "guest-logs.txt"), "w"))
        except (machine.GuestError, OSError):
            pass
        m.stop()
    skipped = len(SCENARIOS) - passed - failed
    print("emulated reader: %d passed, %d failed%s in %.0f s"
          % (passed, failed, ", %d not run" % skipped if skipped else "", time.monotonic() - started))
    if failed == 0 and options.screenshots:
        for name, target in (("list.png", "emulated-list.png"), ("sleep.png", "emulated-sleep.png")):
            shutil.copyfile(os.path.join(options.work, name), os.path.join(options.screenshots, target))
    return 1 if failed or skipped else 0


if __name__ == "__main__":
    sys.exit(main())
