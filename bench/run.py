#!/usr/bin/env python3
"""Benchmarks of the launcher against floors measured in the same run.

Every figure runs the real launcher binary on a simulated device (a sysfs
tree, a root folder with the sleep pictures, an application directory, the
command pipe and the key device pipe, all in a temporary directory) under
Qt's offscreen platform, and the floor program built beside it in bench/.
Launcher and floor runs alternate so that drift of the machine hits both
alike; each figure quotes the median of its repeats. One table is printed:
figure, launcher, floor, ratio, target and whether the target is met.

    python3 bench/run.py [--build DIR] [--smoke] [--only NAME,...] [--markdown FILE]

--smoke runs every figure with tiny counts and small pictures; it checks that
each figure can still be measured (exit status 1 when one cannot) and says
nothing about the times.
"""

import argparse
import datetime
import os
import platform
import re
import select
import shutil
import signal
import statistics
import subprocess
import stat
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import inputrecords  # noqa: E402  (the simulator's key pipe writer)

BACKLIGHT = "sys/class/backlight/simlight"
MiB = 1024 * 1024

FULL = {
    "client_runs": 15,
    "client_idle_seconds": 10,
    "client_letters": 20,
    "client_fast_seconds": 60,
    "startup_runs": 31,
    "apps": 20,
    "idle_runs": 3,
    "idle_seconds": 10,
    "idle_settle": 2.0,
    "latency_runs": 3,
    "latency_commands": 1000,
    "burst_runs": 5,
    "burst_commands": 10000,
    "pairs": 100,
    "sleep_cycles": 15,
    "png_size": (1072, 1448),
    "jpeg_size": (6000, 8000),
    "scale_apps": (10, 1000, 10000),
    "scale_runs": 7,
    # Rounds of the cost per application to the page (four short runs each).
    "scale_page_rounds": 16,
    "steady_cycles": (10, 1000),
    "screen_idle": 60,
    "screen_asleep": 60,
    "screen_child": 10,
    "screen_quiet_ms": 700,
    "panel_page_changes": 100,
}

SMOKE = {
    "client_runs": 2,
    "client_idle_seconds": 1,
    "client_letters": 3,
    "client_fast_seconds": 3,
    "startup_runs": 2,
    "apps": 20,
    "idle_runs": 1,
    "idle_seconds": 1,
    "idle_settle": 0.5,
    "latency_runs": 1,
    "latency_commands": 20,
    "burst_runs": 1,
    "burst_commands": 200,
    "pairs": 10,
    "sleep_cycles": 2,
    "png_size": (268, 362),
    "jpeg_size": (600, 800),
    "scale_apps": (10, 50, 200),
    "scale_runs": 1,
    "scale_page_rounds": 2,
    "steady_cycles": (3, 10),
    "screen_idle": 2,
    "screen_asleep": 2,
    "screen_child": 2,
    "screen_quiet_ms": 300,
    "panel_page_changes": 12,
}


class BenchError(Exception):
    """A figure could not be measured."""


# --------------------------------------------------------------------------
# The simulated device


class Device:
    """A reader laid out in a temporary directory by the simulator's
    scripts/sim-device.sh, as the tests' simulated device is."""

    def __init__(self, base, name, launcher_binary):
        self.path = os.path.join(base, name)
        self.sysfs = os.path.join(self.path, "sysfs")
        self.root = os.path.join(self.path, "root")
        self.sleep = os.path.join(self.root, "sleep")
        self.app_dir = os.path.join(self.path, "app")
        self.config = os.path.join(self.path, "config.ini")
        self.log = os.path.join(self.path, "launcher.log")
        self.fifo = os.path.join(self.path, "command.fifo")
        self.keys = os.path.join(self.path, "keys.fifo")
        self.script_fifo = os.path.join(self.path, "script-started.fifo")
        self.runtime = os.path.join(self.path, "runtime")
        subprocess.run(["sh", os.path.join(ROOT, "scripts", "sim-device.sh"), self.path], check=True)
        os.makedirs(self.runtime, mode=0o700)
        # A ten-minute inactivity timeout, written out rather than left to
        # the default.
        write_file(self.config, "[General]\nsleep_timeout=10\n")
        os.mkfifo(self.script_fifo, 0o600)
        # The script announces its own start through a pipe that this driver
        # holds open for reading and writing for the device's whole life, so
        # the script never blocks and every start is seen.
        self.script_fd = os.open(self.script_fifo, os.O_RDWR | os.O_NONBLOCK)
        self.launcher = os.path.join(self.app_dir, "launcher")
        shutil.copy2(launcher_binary, self.launcher)
        script = os.path.join(self.app_dir, "suspend.sh")
        write_file(script, "#!/bin/sh\necho started > '%s'\n" % self.script_fifo)
        os.chmod(script, 0o755)
        self.write_applications(20)

    @property
    def bl_power(self):
        return os.path.join(self.sysfs, BACKLIGHT, "bl_power")

    def write_sysfs(self, relative, value):
        write_file(os.path.join(self.sysfs, relative), value + "\n")

    def write_applications(self, count):
        lines = "".join("Book %05d=/bin/true\n" % i for i in range(count))
        write_file(os.path.join(self.app_dir, "applications.ini"), lines)

    def set_pictures(self, files):
        for name in os.listdir(self.sleep):
            os.unlink(os.path.join(self.sleep, name))
        for f in files:
            os.link(f, os.path.join(self.sleep, os.path.basename(f)))

    display = None   # set to ":N" when the run is on a virtual X display

    def environment(self):
        env = dict(os.environ)
        if Device.display:
            env.update({"DISPLAY": Device.display, "QT_QPA_PLATFORM": "xcb"})
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        env.update({
            "HEARTH_CONFIG": self.config,
            "HEARTH_LOG": self.log,
            "HEARTH_LOG_MAX": str(1 << 30),
            "HEARTH_SYSFS": self.sysfs,
            "HEARTH_ROOT": self.root,
            "HEARTH_KEYS": self.keys,
            "NORTHQUILL_FIFO": self.fifo,
            "XDG_RUNTIME_DIR": self.runtime,
        })
        return env

    def light_on(self):
        with open(self.bl_power) as f:
            return f.read().strip() == "0"

    def drain_script_starts(self):
        try:
            while os.read(self.script_fd, 4096):
                pass
        except BlockingIOError:
            pass

    def wait_script_start(self, timeout):
        """Waits for the suspend script's announcement; returns the time it
        arrived (time.perf_counter) or None."""
        ready, _, _ = select.select([self.script_fd], [], [], timeout)
        if not ready:
            return None
        now = time.perf_counter()
        self.drain_script_starts()
        return now

    def send_power_button(self, timeout=5.0):
        """Writes a press and a release of the power button, each with its
        sync record, in one opening of the key pipe; returns the time just
        before the write."""
        records = inputrecords.records("power")
        fd = open_writer(self.keys, timeout)
        try:
            start = time.perf_counter()
            os.write(fd, records)
        finally:
            os.close(fd)
        return start


def write_file(path, content):
    with open(path, "w") as f:
        f.write(content)


def open_writer(path, timeout):
    """Opens a pipe for writing once it has a reader (the launcher reopens
    its pipes between writers, so retry for a while)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != 6 or time.monotonic() > deadline:  # ENXIO: no reader yet
                raise BenchError("no reader on %s" % os.path.basename(path))
            time.sleep(0.0005)


class LogWatcher:
    """Follows the launcher's log from a given offset and counts lines that
    contain a text."""

    def __init__(self, path):
        self.path = path
        self.offset = os.path.getsize(path) if os.path.exists(path) else 0
        self.pending = b""
        self.lines = []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        data = self.pending + data
        *complete, self.pending = data.split(b"\n")
        self.lines.extend(line.decode("utf-8", "replace") for line in complete)

    def count(self, text):
        self.poll()
        return sum(1 for line in self.lines if text in line)

    def wait_for(self, text, occurrences, timeout, proc=None):
        deadline = time.monotonic() + timeout
        while self.count(text) < occurrences:
            if proc is not None and proc.poll() is not None:
                raise BenchError("launcher ended (status %s) while waiting for \"%s\""
                                 % (proc.returncode, text))
            if time.monotonic() > deadline:
                raise BenchError("no \"%s\" in the log within %g s" % (text, timeout))
            time.sleep(0.001)


# --------------------------------------------------------------------------
# Processes


def run_and_wait(argv, env, timeout, on_started=None):
    """Starts a program and waits for its end; returns (wall seconds, its
    resource usage). on_started(pid, start) runs on a helper thread right
    after the start; an end with a status other than 0 is an error."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    helper = None
    if on_started:
        helper = threading.Thread(target=on_started, args=(proc.pid, start), daemon=True)
        helper.start()
    killer = threading.Timer(timeout, lambda: kill_quietly(proc.pid))
    killer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    killer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if helper:
        helper.join(1.0)
    if proc.returncode != 0:
        raise BenchError("%s ended with status %d%s" % (
            os.path.basename(argv[0]), proc.returncode,
            " (killed after %g s)" % timeout if proc.returncode == -signal.SIGKILL else ""))
    return wall, usage


def run_to_exit(argv, env, timeout, on_started=None):
    """Starts a program and waits for its end; returns (wall seconds, peak
    RSS in bytes). on_started runs on a helper thread right after the start."""
    wall, usage = run_and_wait(argv, env, timeout, on_started and (lambda pid, start: on_started()))
    return wall, usage.ru_maxrss * 1024


def kill_quietly(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def write_exit_when_read(fifo):
    """Returns a function that writes "exit" into the pipe as soon as the
    launcher opens it for reading."""
    def writer():
        try:
            fd = os.open(fifo, os.O_WRONLY)   # blocks until the reader opens
            try:
                os.write(fd, b"exit\n")
            finally:
                os.close(fd)
        except OSError:
            pass
    return writer


def cpu_seconds_of(pid):
    """CPU time of all threads of a process so far, in seconds, from the
    scheduler's own count (nanoseconds; the clock ticks of /proc/PID/stat
    are too coarse for a start-up)."""
    total = 0
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def memory_of(pid):
    """The process's resident memory by kind, in bytes, from
    /proc/PID/smaps_rollup: "Rss", "Anonymous" (what it allocated and wrote)
    and the rest, file pages (code and data mapped from files)."""
    found = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    found[parts[0].rstrip(":")] = int(parts[1]) * 1024
    except OSError:
        pass
    return found


class PageProbe:
    """Writes "exit" into the pipe as soon as the program opens it for
    reading, which both the launcher and Qt alone (bench_floor_gui --pipe) do
    once their page is on the screen; notes the time and the program's CPU
    time at that moment."""

    def __init__(self, fifo):
        self.fifo = fifo
        self.wall = None
        self.cpu = None
        self.memory = {}

    def __call__(self, pid, started):
        try:
            fd = os.open(self.fifo, os.O_WRONLY)   # blocks until the reader opens
            try:
                self.wall = time.perf_counter() - started
                self.cpu = cpu_seconds_of(pid)
                self.memory = memory_of(pid)
                os.write(fd, b"exit\n")
            finally:
                os.close(fd)
        except OSError:
            pass


def run_to_page_and_exit(argv, env, timeout, fifo):
    """Starts a program that opens the pipe once its page is shown and ends
    on "exit"; returns (wall to the page, CPU to the page, wall to the end,
    CPU to the end, peak RSS in bytes, memory by kind at the page)."""
    probe = PageProbe(fifo)
    try:
        wall, usage = run_and_wait(argv, env, timeout, probe)
    finally:
        release_exit_writer(fifo)
    if probe.wall is None or probe.cpu is None:
        raise BenchError("%s ended without opening its pipe" % os.path.basename(argv[0]))
    return (probe.wall, probe.cpu, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024,
            probe.memory)


def release_exit_writer(fifo):
    """Lets a writer that is still blocked in its open go (the launcher ended
    without reading the pipe)."""
    try:
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        time.sleep(0.01)
        os.close(fd)
    except OSError:
        pass


class Running:
    """A launcher (or floor) that runs while a figure measures it."""

    def __init__(self, argv, env, device=None):
        self.device = device
        self.log = LogWatcher(device.log) if device else None
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE if device is None else subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.proc.pid

    def wait_ready(self, timeout=15.0):
        """The launcher is ready once its pipe reader has started."""
        self.log.wait_for("Pipe thread started", 1, timeout, self.proc)

    def command(self, text, timeout=10.0):
        fd = open_writer(self.device.fifo, timeout)
        try:
            os.write(fd, text.encode() + b"\n")
        finally:
            os.close(fd)

    def exit(self, timeout=30.0):
        """Ends the launcher through its pipe; kills it when that fails."""
        try:
            if self.proc.poll() is None:
                self.command("exit", timeout=5.0)
            self.proc.wait(timeout)
        except (BenchError, subprocess.TimeoutExpired):
            self.kill()
            raise BenchError("launcher did not end on \"exit\"")
        if self.proc.returncode != 0:
            raise BenchError("launcher ended with status %d" % self.proc.returncode)

    def kill(self):
        if self.proc.poll() is None:
            kill_quietly(self.proc.pid)
            self.proc.wait()


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise BenchError("no VmRSS for %d" % pid)


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def per_thread(pid, file, count):
    """count(text of /proc/PID/task/TID/<file>) for every thread, by
    "name/tid"."""
    counts = {}
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, file)) as f:
                text = f.read()
        except FileNotFoundError:
            continue   # the thread has ended
        name = text[text.index("(") + 1:text.rindex(")")] if file == "stat" else \
            re.search(r"^Name:\s*(.*)$", text, re.M).group(1)
        counts["%s/%s" % (name, tid)] = count(text)
    return counts


def context_switches(pid):
    """Voluntary plus non-voluntary context switches of every thread."""
    return per_thread(pid, "status", lambda text: sum(
        int(v) for v in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s*(\d+)$", text, re.M)))


def cpu_ticks(pid):
    """User plus system CPU time of every thread, in clock ticks: a thread
    that burns a core shows here even when it hardly ever switches."""
    def ticks(text):
        fields = text[text.rindex(")") + 2:].split()
        return int(fields[11]) + int(fields[12])
    return per_thread(pid, "stat", ticks)


def grown(before, after):
    """Per thread, how much a count grew from before to after."""
    return {name: after[name] - before.get(name, 0) for name in after}


def busy_note(per_thread):
    busy = {}
    for threads in per_thread:
        for name, count in threads.items():
            if count:
                key = name.split("/")[0]
                busy[key] = busy.get(key, 0) + count
    return ", ".join("%s: %d" % kv for kv in sorted(busy.items())) or "no thread woke"


# --------------------------------------------------------------------------
# Results


class Row:
    def __init__(self, figure, launcher=None, floor=None, unit="", target="",
                 met=None, ratio=None, note="", error=None):
        self.figure = figure
        self.launcher = launcher
        self.floor = floor
        self.unit = unit
        self.target = target
        self.met = met
        self.ratio = ratio if ratio is not None else (
            launcher / floor if launcher is not None and floor else None)
        self.note = note
        self.error = error


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "ms":
        return "%.1f ms" % (value * 1e3)
    if unit == "us":
        return "%.0f µs" % (value * 1e6)
    if unit == "MiB":
        return "%.1f MiB" % (value / MiB)
    if unit == "%":
        return "%.1f %%" % (value * 100)
    if unit == "/s":
        return "%.0f /s" % value
    if unit == "updates":
        count, area = value
        return "%d update%s, %.0f kpx" % (count, "" if count == 1 else "s", area / 1e3)
    return "%g%s" % (value, (" " + unit) if unit else "")


def median(values):
    return statistics.median(values) if values else None


def percentile(values, p):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))
    return ordered[index]


def screen_row(name, updates, allowed, area, changed, rect, note):
    """One action of the screen figure: its updates and the area they cover
    against the floor, the bounding box of the pixels that changed."""
    if allowed == 0:
        target = "no update"
        met = updates == 0
    else:
        target = "≤ %d update%s, area ≤ 1.25 × changed" % (allowed, "" if allowed == 1 else "s")
        met = updates <= allowed and area <= 1.25 * changed
    notes = []
    if rect:
        x, y, w, h = rect.split(",")
        notes.append("changed: %s × %s at %s,%s" % (w, h, x, y))
    elif allowed:
        notes.append("no pixel changed")
    if note:
        notes.append(note)
    row = Row("screen updates: %s" % name, (updates, area), (allowed, changed), "updates",
              target, met, ratio=1.0, note="; ".join(notes))
    row.ratio = area / changed if changed else None
    return row


def panel_row(fields):
    """One action at the panel driver's journal: its requests and their area
    against the changed bounding box, and the time from the input to the
    first request (target 20 ms)."""
    name = fields[1]
    requests, allowed, area, changed = (int(v) for v in fields[2:6])
    rect, flashes, latency_us, note = fields[6], int(fields[7]), int(fields[8]), fields[9]
    row = screen_row(name, requests, allowed, area, changed, rect, note)
    row.figure = "panel requests: %s" % name
    extra = []
    if flashes:
        extra.append("%d flashing" % flashes)
    if latency_us >= 0:
        extra.append("input to request %.1f ms" % (latency_us / 1e3))
        if latency_us > 20000:
            row.met = False
            extra.append("over 20 ms")
    row.note = "; ".join([n for n in [row.note] + extra if n])
    return row


# --------------------------------------------------------------------------
# The figures


class Bench:
    def __init__(self, args):
        self.args = args
        self.counts = SMOKE if args.smoke else FULL
        self.build = os.path.abspath(args.build)
        self.tmp = tempfile.mkdtemp(prefix="launcher-bench-")
        self.launcher_binary = os.path.abspath(args.launcher) if args.launcher else \
            os.path.join(self.build, "launcher", "launcher")
        self.tool = lambda name: os.path.join(self.build, "bench", name)
        for binary in (self.launcher_binary, self.tool("bench_floor_gui"),
                       self.tool("bench_floor_pipe"), self.tool("bench_floor_decode"),
                       self.tool("bench_picture"), self.tool("bench_pipe_client")):
            if not os.access(binary, os.X_OK):
                sys.exit("missing %s: build first (cmake --build %s)" % (binary, args.build))
        self.xvfb = None
        if args.xvfb:
            self.start_display()
        self.devices = 0
        self.rows = []
        self.notes = []

    def device(self):
        self.devices += 1
        return Device(self.tmp, "device%d" % self.devices, self.launcher_binary)

    def start_display(self):
        """Starts a virtual X display of the reader's screen size."""
        for number in range(90, 200):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1072x1448x24",
                                          "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while not os.path.exists("/tmp/.X11-unix/X%d" % number):
                if self.xvfb.poll() is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            else:
                Device.display = ":%d" % number
                return
            kill_quietly(self.xvfb.pid)
            self.xvfb.wait()
        sys.exit("cannot start Xvfb")

    def cleanup(self):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def say(self, text):
        print("  " + text, file=sys.stderr, flush=True)

    # -- start-up to exit ---------------------------------------------------

    def launcher_start_to_exit(self, device, timeout=30.0):
        # Only this run's lines count.
        if os.path.exists(device.log):
            os.unlink(device.log)
        try:
            return run_to_exit([device.launcher], device.environment(), timeout,
                               write_exit_when_read(device.fifo))
        finally:
            release_exit_writer(device.fifo)

    def fig_startup(self):
        c = self.counts
        device = self.device()
        device.write_applications(c["apps"])
        floor_argv = [self.tool("bench_floor_gui")]
        # Not a floor: Qt showing the same list page on its own, which tells
        # Qt's share of a miss from ours.
        same_page_argv = [self.tool("bench_floor_gui"), "--buttons", str(c["apps"])]
        walls, rsss, floor_walls, floor_rsss = [], [], [], []
        page_walls, page_rsss = [], []
        # The time to the page, the same way for both: each opens the pipe
        # once its page is on the screen and ends on "exit".
        launcher_runs, qt_runs = [], []
        # One unmeasured run of each warms the page cache.
        self.launcher_page_and_exit(device)
        run_to_exit(floor_argv, device.environment(), 60)
        self.qt_page_and_exit(device, c["apps"])
        for _ in range(c["startup_runs"]):
            run = self.launcher_page_and_exit(device)
            launcher_runs.append(run)
            walls.append(run[2])
            rsss.append(run[4])
            wall, rss = run_to_exit(floor_argv, device.environment(), 60)
            floor_walls.append(wall)
            floor_rsss.append(rss)
            wall, rss = run_to_exit(same_page_argv, device.environment(), 60)
            page_walls.append(wall)
            page_rsss.append(rss)
            qt_runs.append(self.qt_page_and_exit(device, c["apps"]))
        lw, fw, lr, fr = median(walls), median(floor_walls), median(rsss), median(floor_rsss)
        pw, pr = median(page_walls), median(page_rsss)
        self.rows.append(Row("start-up to exit, %d apps: wall" % c["apps"], lw, fw, "ms",
                             "≤ 1.3 × floor", lw <= 1.3 * fw,
                             note="Qt alone with the same page: %.1f ms (%.2f × floor)" % (pw * 1e3, pw / fw)))
        self.rows.append(Row("start-up to exit, %d apps: against Qt alone with the same page" % c["apps"],
                             lw, pw, "ms", "≤ 1.1 × Qt alone", lw <= 1.1 * pw,
                             note="the floor column is `bench_floor_gui --buttons %d`" % c["apps"]))
        self.rows.append(Row("start-up to exit, %d apps: peak RSS" % c["apps"], lr, fr, "MiB",
                             "≤ floor + 4 MiB", lr <= fr + 4 * MiB,
                             note="%+.1f MiB; Qt alone with the same page: %+.1f MiB" % (
                                 (lr - fr) / MiB, (pr - fr) / MiB)))
        self.page_rows(c["apps"], launcher_runs, qt_runs)

    def launcher_page_and_exit(self, device, timeout=30.0):
        if os.path.exists(device.log):
            os.unlink(device.log)
        return run_to_page_and_exit([device.launcher], device.environment(), timeout, device.fifo)

    def qt_page_and_exit(self, device, buttons, timeout=60.0):
        """Qt alone showing the launcher's page with that many buttons,
        opening and reading the device's pipe as the launcher does."""
        return run_to_page_and_exit([self.tool("bench_floor_gui"), "--buttons", str(buttons), "--pipe", device.fifo],
                                    device.environment(), timeout, device.fifo)

    def page_rows(self, apps, launcher_runs, qt_runs):
        """Start-up to the page and on to the end against Qt alone showing
        the same page and reading the same pipe (`bench_floor_gui --pipe`)."""
        def column(runs, i):
            return median([run[i] for run in runs])
        note = "Qt alone: `bench_floor_gui --buttons %d --pipe`, the same page and pipe" % apps
        for name, i in (("wall to the page", 0), ("CPU to the page", 1), ("wall to the end", 2),
                        ("CPU to the end", 3)):
            ours, theirs = column(launcher_runs, i), column(qt_runs, i)
            self.rows.append(Row("start-up, %d apps: %s against Qt alone" % (apps, name), ours, theirs,
                                 "ms", "≤ 1.1 × Qt alone", ours <= 1.1 * theirs, note=note))
        ours, theirs = column(launcher_runs, 4), column(qt_runs, 4)
        memory = lambda runs, key: median([run[5].get(key, 0) for run in runs])
        anon = memory(launcher_runs, "Anonymous") - memory(qt_runs, "Anonymous")
        files = (memory(launcher_runs, "Rss") - memory(launcher_runs, "Anonymous")) - (
            memory(qt_runs, "Rss") - memory(qt_runs, "Anonymous"))
        self.rows.append(Row("start-up, %d apps: peak RSS against Qt alone" % apps, ours, theirs, "MiB",
                             "≤ Qt alone + 0.5 MiB", ours <= theirs + 0.5 * MiB,
                             note="%+.2f MiB; at the page: anonymous %+.2f MiB, mapped from files %+.2f MiB" % (
                                 (ours - theirs) / MiB, anon / MiB, files / MiB)))

    # -- idle cost --------------------------------------------------------

    # What is at the command pipe's path (or the key device's) while the
    # launcher idles; it must sleep in every case.
    IDLE_STATES = (
        ("pipe present", None),
        ("pipe missing", lambda d: os.unlink(d.fifo)),
        ("pipe a regular file", lambda d: (os.unlink(d.fifo), write_file(d.fifo, "flt\n"))),
        ("pipe a folder", lambda d: (os.unlink(d.fifo), os.mkdir(d.fifo))),
        ("key device missing", lambda d: os.unlink(d.keys)),
    )

    @staticmethod
    def restore_pipes(device):
        for path in (device.fifo, device.keys):
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            elif os.path.lexists(path) and not stat.S_ISFIFO(os.lstat(path).st_mode):
                os.unlink(path)
            if not os.path.lexists(path):
                os.mkfifo(path, 0o600)

    def fig_idle(self):
        c = self.counts
        for state, change in self.IDLE_STATES:
            self.idle_in_state(c, state, change)

    def idle_in_state(self, c, state, change):
        launchers, floors = [], []
        try:
            for _ in range(c["idle_runs"]):
                device = self.device()
                if change:
                    change(device)
                launchers.append(Running([device.launcher], device.environment(), device))
                if not change:
                    floors.append(Running([self.tool("bench_floor_gui"), "--idle"], device.environment()))
            for run in launchers:
                run.wait_ready()
            time.sleep(c["idle_settle"])
            runs = launchers + floors
            before = [(context_switches(r.pid), cpu_ticks(r.pid)) for r in runs]
            time.sleep(c["idle_seconds"])
            after = [(context_switches(r.pid), cpu_ticks(r.pid)) for r in runs]
            for run in launchers:
                if run.proc.poll() is not None:
                    raise BenchError("launcher ended while idling")
            switches = [grown(b[0], a[0]) for b, a in zip(before, after)]
            ticks = [grown(b[1], a[1]) for b, a in zip(before, after)]
            n = len(launchers)
            if floors:
                lt = median([sum(t.values()) for t in switches[:n]])
                ft = median([sum(t.values()) for t in switches[n:]])
                self.rows.append(Row("idle: context switches in %d s" % c["idle_seconds"], lt, ft, "",
                                     "≤ floor, no wakes", lt <= ft and lt == 0,
                                     ratio=(lt / ft if ft else None), note=busy_note(switches[:n])))
            lt = max(sum(t.values()) for t in ticks[:n])
            ft = median([sum(t.values()) for t in ticks[n:]]) if floors else None
            self.rows.append(Row("idle, %s: CPU ticks of all threads in %d s (worst run)" % (state, c["idle_seconds"]),
                                 lt, ft, "ticks", "0", lt == 0, note=busy_note(ticks[:n])))
            for run in launchers:
                self.restore_pipes(run.device)
                run.exit()
        finally:
            for run in launchers + floors:
                run.kill()

    # -- pipe commands ----------------------------------------------------

    def pipe_client(self, mode, device, count):
        out = subprocess.run([self.tool("bench_pipe_client"), mode, device.fifo,
                              device.bl_power, str(count)],
                             capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise BenchError("pipe client: %s" % out.stderr.strip())
        values = out.stdout.split()
        return [int(v) / 1e9 for v in values if v != "lost"], values.count("lost")

    def start_launcher(self, device):
        run = Running([device.launcher], device.environment(), device)
        try:
            run.wait_ready()
            # The start-up's own work (first paint, light restore) is over
            # before anything is measured.
            time.sleep(0.3)
        except BaseException:
            run.kill()
            raise
        return run

    def start_floor_pipe(self, device):
        floor = Running([self.tool("bench_floor_pipe"), device.fifo, device.bl_power],
                        device.environment())
        floor.fifo = device.fifo
        return floor

    def end_floor_pipe(self, floor):
        """Ends the floor reader; returns how many commands it acted on."""
        fd = open_writer(floor.fifo, 10.0)
        os.write(fd, b"exit\n")
        os.close(fd)
        out, _ = floor.proc.communicate(timeout=30)
        return int(out.split()[0])

    def fig_latency(self):
        c = self.counts
        device = self.device()
        medians, p99s, floor_medians, floor_p99s = [], [], [], []
        launcher_lost = floor_lost = 0
        for _ in range(c["latency_runs"]):
            run = self.start_launcher(device)
            try:
                waits, lost = self.pipe_client("latency", device, c["latency_commands"])
                run.exit()
            finally:
                run.kill()
            launcher_lost += lost
            medians.append(median(waits))
            p99s.append(percentile(waits, 99))
            floor = self.start_floor_pipe(device)
            try:
                waits, lost = self.pipe_client("latency", device, c["latency_commands"])
                self.end_floor_pipe(floor)
            finally:
                floor.kill()
            floor_lost += lost
            floor_medians.append(median(waits))
            floor_p99s.append(percentile(waits, 99))
        lm, fm = median(medians), median(floor_medians)
        lp, fp = median(p99s), median(floor_p99s)
        self.rows.append(Row("\"flt\" latency, median of %d" % c["latency_commands"], lm, fm, "us",
                             "≤ 2 × floor", lm <= 2 * fm))
        sent = c["latency_runs"] * c["latency_commands"]
        self.rows.append(Row("\"flt\" latency, 99th percentile", lp, fp, "us", "(none)",
                             note="lost (no change within 1 s): launcher %d, floor %d of %d"
                             % (launcher_lost, floor_lost, sent)))

    def fig_burst(self):
        c = self.counts
        n = c["burst_commands"]
        device = self.device()
        rates, shares, floor_rates, floor_shares = [], [], [], []
        for _ in range(c["burst_runs"]):
            run = self.start_launcher(device)
            try:
                before = run.log.count("front_light_set_on(")
                elapsed = self.pipe_client("burst", device, n)[0][0]
                acted = run.log.count("front_light_set_on(") - before
                run.exit()
            finally:
                run.kill()
            rates.append(acted / elapsed)
            shares.append(acted / n)
            floor = self.start_floor_pipe(device)
            try:
                elapsed = self.pipe_client("burst", device, n)[0][0]
                acted = self.end_floor_pipe(floor)
            finally:
                floor.kill()
            floor_rates.append(acted / elapsed)
            floor_shares.append(acted / n)
        lr, fr, ls, fs = median(rates), median(floor_rates), median(shares), median(floor_shares)
        self.rows.append(Row("\"flt\" burst of %d: acted on per second" % n, lr, fr, "/s",
                             "≥ 0.5 × floor", lr >= 0.5 * fr))
        self.rows.append(Row("\"flt\" burst: share acted on", ls, fs, "%",
                             "≥ floor's", ls >= fs,
                             note="runs: launcher %.1f–%.1f %%, floor %.1f–%.1f %%" % (
                                 min(shares) * 100, max(shares) * 100,
                                 min(floor_shares) * 100, max(floor_shares) * 100)))

    def fig_pairs(self):
        """Two commands written one right after the other, as a script
        does: the protocol keeps only the first line of an opening, and the
        second writer's line often lands in the opening of the first."""
        c = self.counts
        n = 2 * c["pairs"]
        device = self.device()
        run = self.start_launcher(device)
        try:
            before = run.log.count("front_light_set_on(")
            self.pipe_client("pairs", device, c["pairs"])
            acted = run.log.count("front_light_set_on(") - before
            run.exit()
        finally:
            run.kill()
        floor = self.start_floor_pipe(device)
        try:
            self.pipe_client("pairs", device, c["pairs"])
            floor_acted = self.end_floor_pipe(floor)
        finally:
            floor.kill()
        self.rows.append(Row("\"flt\" written twice back to back: share acted on", acted / n,
                             floor_acted / n, "%", "(none)",
                             note="acted on: launcher %d, floor %d of %d; the protocol's loss, "
                             "see docs/benchmarks.md" % (acted, floor_acted, n)))

    # -- sleep path -------------------------------------------------------

    def make_picture(self, name, size):
        path = os.path.join(self.tmp, name)
        if not os.path.exists(path):
            subprocess.run([self.tool("bench_picture"), path, str(size[0]), str(size[1])],
                           check=True, timeout=300)
        return path

    def sleep_cycle(self, device, run, cycle):
        """One power-button sleep and wake; returns the time from the button
        record to the suspend script's start."""
        device.drain_script_starts()
        start = device.send_power_button()
        started = device.wait_script_start(30.0)
        if started is None:
            raise BenchError("suspend.sh did not start within 30 s of the power button")
        run.log.wait_for("Suspending -> Resume -> Resuming", cycle, 30.0, run.proc)
        device.send_power_button()
        run.log.wait_for("Resumed. battery", cycle, 30.0, run.proc)
        return started - start

    def decode_floor(self, device, picture):
        out = subprocess.run([self.tool("bench_floor_decode"), picture, "1"],
                             env=device.environment(), capture_output=True, text=True,
                             timeout=300)
        if out.returncode != 0:
            raise BenchError("floor decode: %s" % out.stderr.strip())
        return int(out.stdout.split()[0]) / 1e9

    def fig_sleep(self):
        c = self.counts
        pictures = [("%d × %d PNG" % c["png_size"], self.make_picture("sleep.png", c["png_size"])),
                    ("%d × %d JPEG" % c["jpeg_size"], self.make_picture("sleep.jpg", c["jpeg_size"]))]
        device = self.device()
        for label, picture in pictures:
            try:
                device.set_pictures([picture])
                run = self.start_launcher(device)
                paths, floors = [], []
                try:
                    # The first sleep loads the image plugin; it is not counted.
                    self.sleep_cycle(device, run, 1)
                    for cycle in range(2, c["sleep_cycles"] + 2):
                        time.sleep(0.05)
                        paths.append(self.sleep_cycle(device, run, cycle))
                        floors.append(self.decode_floor(device, picture))
                    run.exit()
                finally:
                    run.kill()
                lp, fp = median(paths), median(floors)
                self.rows.append(Row("sleep path, %s" % label, lp, fp, "ms",
                                     "≤ 1.2 × floor + 5 ms", lp <= 1.2 * fp + 0.005))
            except BenchError as e:
                self.rows.append(Row("sleep path, %s" % label, error=str(e)))

    # -- scale ------------------------------------------------------------

    def fig_scale(self):
        c = self.counts
        sizes = c["scale_apps"]
        devices = {}
        for n in sizes:
            devices[n] = self.device()
            devices[n].write_applications(n)
            self.launcher_start_to_exit(devices[n], timeout=120.0)
        walls = {n: [] for n in sizes}
        pages = {n: [] for n in sizes}
        for _ in range(c["scale_runs"]):
            for n in sizes:
                walls[n].append(self.launcher_start_to_exit(devices[n], timeout=120.0)[0])
                pages[n].append(run_to_exit([self.tool("bench_floor_gui"), "--buttons", str(n)],
                                            devices[n].environment(), 120)[0])
        small, mid, large = (median(walls[n]) for n in sizes)
        page_small, page_mid, page_large = (median(pages[n]) for n in sizes)
        self.per_app_to_page_rows(devices, sizes[:2])
        self.rows.append(Row("scale: start-up to exit, %d apps" % sizes[1], mid, small, "ms",
                             "≤ 2 × %d-app start" % sizes[0], mid <= 2 * small,
                             note="floor is the %d-app start; Qt alone with the same pages: "
                             "%.1f ms, %.2f × its %d-button page" % (
                                 sizes[0], page_mid * 1e3, page_mid / page_small, sizes[0])))
        # Linear growth: the cost of each application from the middle to the
        # large list is no more than 1.5 times that from the small to the
        # middle one.
        per_app_mid = (mid - small) / (sizes[1] - sizes[0])
        per_app_large = (large - mid) / (sizes[2] - sizes[1])
        linear = per_app_large <= 1.5 * max(per_app_mid, 1e-6)
        page_per_app_mid = (page_mid - page_small) / (sizes[1] - sizes[0])
        self.rows.append(Row("scale: cost per application, %d→%d apps" % sizes[:2],
                             per_app_mid, page_per_app_mid, "us", "≤ 1.3 × Qt alone's",
                             per_app_mid <= 1.3 * page_per_app_mid,
                             note="the floor column is Qt alone showing pages of the same sizes"))
        self.rows.append(Row("scale: start-up to exit, %d apps" % sizes[2], large, small, "ms",
                             "grows linearly", linear,
                             note="per app: %.0f µs (%d→%d), %.0f µs (%d→%d); Qt alone: %.0f µs, %.0f µs" % (
                                 per_app_mid * 1e6, sizes[0], sizes[1],
                                 per_app_large * 1e6, sizes[1], sizes[2],
                                 (page_mid - page_small) / (sizes[1] - sizes[0]) * 1e6,
                                 (page_large - page_mid) / (sizes[2] - sizes[1]) * 1e6)))

    def per_app_to_page_rows(self, devices, sizes):
        """The cost of each application to the page and to the end, against
        Qt alone showing the same pages and reading the same pipe. A run
        after a large list runs slower or faster than one after a small
        list, so every other round goes in the opposite order: each of the
        four kinds of run follows each neighbour equally often."""
        runs = {(who, n): [] for who in ("launcher", "qt") for n in sizes}
        order = [(who, n) for n in sizes for who in ("launcher", "qt")]
        for round_ in range(self.counts["scale_page_rounds"]):
            for who, n in (order if round_ % 2 == 0 else order[::-1]):
                device = devices[n]
                if who == "launcher":
                    runs[(who, n)].append(self.launcher_page_and_exit(device, timeout=120.0))
                else:
                    runs[(who, n)].append(self.qt_page_and_exit(device, n, timeout=120.0))
        def per_app(who, i):
            small, large = (median([run[i] for run in runs[(who, n)]]) for n in sizes)
            return (large - small) / (sizes[1] - sizes[0])
        for name, i in (("CPU to the page", 1), ("CPU to the end", 3)):
            ours, theirs = per_app("launcher", i), per_app("qt", i)
            self.rows.append(Row("scale: cost per application, %d→%d apps, %s" % (sizes[0], sizes[1], name),
                                 ours, theirs, "us", "≤ 1.3 × Qt alone's", ours <= 1.3 * theirs,
                                 note="Qt alone: `bench_floor_gui --buttons N --pipe`, the same pages and pipe"))

    # -- steadiness -------------------------------------------------------

    def fig_steady(self):
        c = self.counts
        first, last = c["steady_cycles"]
        device = self.device()
        device.set_pictures([self.make_picture("sleep.png", c["png_size"])])
        run = self.start_launcher(device)
        try:
            cycle = 0
            snapshots = {}
            for mark in (first, last):
                while cycle < mark:
                    cycle += 1
                    self.sleep_cycle(device, run, cycle)
                # Let the closed picture window be deleted and the list page
                # repaint before looking.
                time.sleep(0.5)
                snapshots[mark] = (rss_bytes(run.pid), open_fds(run.pid))
            run.exit()
        finally:
            run.kill()
        (r1, f1), (r2, f2) = snapshots[first], snapshots[last]
        self.rows.append(Row("steadiness: RSS after %d sleep/wake cycles" % last, r2, r1, "MiB",
                             "≤ %d-cycle + 1 MiB" % first, r2 - r1 <= MiB,
                             note="%+.2f MiB against %d cycles" % ((r2 - r1) / MiB, first)))
        self.rows.append(Row("steadiness: open descriptors after %d cycles" % last, f2, f1, "",
                             "= %d-cycle" % first, f2 <= f1,
                             note="%+d against %d cycles" % (f2 - f1, first)))

    # -- screen updates ---------------------------------------------------

    def fig_screen(self):
        """Screen updates per action on the framebuffer path: the probe runs
        the launcher on Qt's vnc platform and a VNC viewer beside it, both in
        a private network namespace (the server listens on every address)."""
        c = self.counts
        probe = self.tool("bench_screen_updates")
        if not os.access(probe, os.X_OK):
            raise BenchError("no %s (it needs the test build and libvncclient)" % probe)
        argv = ["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', probe,
                self.launcher_binary, "--idle-seconds", str(c["screen_idle"]),
                "--asleep-seconds", str(c["screen_asleep"]), "--child-seconds", str(c["screen_child"]),
                "--quiet-ms", str(c["screen_quiet_ms"])]
        if self.args.keep:
            argv += ["--frames", os.path.join(self.tmp, "screen-frames")]
        timeout = 120 + c["screen_idle"] + c["screen_asleep"] + c["screen_child"]
        out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
        measured = 0
        for line in out.stdout.splitlines():
            fields = line.split("\t")
            if fields[0] == "error" and len(fields) >= 3:
                self.rows.append(Row("screen updates: %s" % fields[1], error=fields[2]))
            elif fields[0] == "action" and len(fields) >= 8:
                measured += 1
                name = fields[1]
                updates, allowed, area, changed = (int(v) for v in fields[2:6])
                self.rows.append(screen_row(name, updates, allowed, area, changed, fields[6], fields[7]))
        if out.returncode != 0 and not any(r.error for r in self.rows):
            raise BenchError("screen probe ended with status %d: %s" % (
                out.returncode, out.stderr.strip()[-300:]))
        if not measured:
            raise BenchError("the screen probe measured nothing")

    # -- panel update requests -------------------------------------------

    def fig_panel(self):
        """Panel update requests per action on the reader's own platform:
        the probe runs the launcher on the eink platform with the simulated
        panel driver and reads the driver's journal."""
        c = self.counts
        probe = self.tool("bench_panel_updates")
        if not os.access(probe, os.X_OK):
            raise BenchError("no %s (it needs the test build)" % probe)
        argv = [probe, self.launcher_binary, "--idle-seconds", str(c["screen_idle"]),
                "--asleep-seconds", str(c["screen_asleep"]), "--child-seconds", str(c["screen_child"]),
                "--page-changes", str(c["panel_page_changes"])]
        timeout = 300 + c["screen_idle"] + c["screen_asleep"] + c["screen_child"] + 3 * c["panel_page_changes"]
        out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
        measured = 0
        for line in out.stdout.splitlines():
            fields = line.split("\t")
            if fields[0] == "error" and len(fields) >= 3:
                self.rows.append(Row("panel requests: %s" % fields[1], error=fields[2]))
            elif fields[0] == "panel" and len(fields) >= 10:
                measured += 1
                self.rows.append(panel_row(fields))
            elif fields[0] == "flashes" and len(fields) >= 4:
                measured += 1
                changes, flashes = int(fields[1]), int(fields[2])
                # Any run of n page-level changes holds at most ceil(n / 6)
                # flashes: the count goes on from the changes before the run.
                allowed = -(-changes // 6) if "dfu" not in fields[3] else 0
                self.rows.append(Row("panel requests: flashes in %d page-level changes (%s)" % (changes, fields[3]),
                                     flashes, None, "", "≤ %d (one in six)" % allowed if allowed else "none",
                                     flashes <= allowed,
                                     note="%.1f per 100" % (100.0 * flashes / changes) if changes else ""))
            elif fields[0] == "sleep" and len(fields) >= 3:
                measured += 1
                self.rows.append(Row("panel requests: power press to the sleep picture complete",
                                     int(fields[1]) / 1e6, None, "ms", "", None, note=fields[2]))
        if out.returncode != 0 and not any(r.error for r in self.rows):
            raise BenchError("panel probe ended with status %d: %s" % (
                out.returncode, out.stderr.strip()[-300:]))
        if not measured:
            raise BenchError("the panel probe measured nothing")

    # -- applications as clients of the window server -------------------------

    def client_in_launcher(self, client, idle_seconds):
        """One launcher that starts the frame client (mapped, then idle for
        idle_seconds): the client's own first-frame time, the launcher's
        CPU ticks per thread over the idle time, its RSS with the client
        and, before, without any."""
        device = self.device()
        write_file(os.path.join(device.app_dir, "applications.ini"),
                   "Frame=%s 0 %d\nOther=/bin/true\n" % (client, idle_seconds + 5))
        running = Running([device.launcher], device.environment(), device)
        try:
            running.wait_ready()
            time.sleep(self.counts["idle_settle"])
            alone = rss_bytes(running.pid)
            # The list's first button has the focus: Select starts the client.
            fd = open_writer(device.keys, 5.0)
            try:
                os.write(fd, inputrecords.records("select"))
            finally:
                os.close(fd)
            running.log.wait_for("process >> first-frame", 1, 15.0, running.proc)
            line = next(l for l in running.log.lines if "process >> first-frame" in l)
            first = float(line.split("first-frame")[1].split()[0]) / 1e3
            time.sleep(self.counts["idle_settle"])
            before = cpu_ticks(running.pid)
            time.sleep(idle_seconds)
            ticks = grown(before, cpu_ticks(running.pid))
            with_client = rss_bytes(running.pid)
            running.exit()
        finally:
            running.kill()
        return first, ticks, with_client - alone

    def client_in_peer(self, weston, client, runtime):
        """The frame client against the peer server, started anew: its own
        first-frame time, and the server's RSS with the client mapped."""
        socket = "bench-peer"
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        server = subprocess.Popen([weston, "--backend=headless-backend.so", "--socket=" + socket,
                                   "--width=600", "--height=800", "--idle-time=0"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(os.path.join(runtime, socket)):
                if server.poll() is not None or time.monotonic() > deadline:
                    raise BenchError("the peer server did not start")
                time.sleep(0.01)
            time.sleep(self.counts["idle_settle"])
            env["WAYLAND_DISPLAY"] = socket
            proc = subprocess.Popen([client, "0", "2"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
            line = proc.stdout.readline()
            if not line.startswith("first-frame"):
                proc.kill()
                raise BenchError("the client got no frame from the peer server")
            rss = rss_bytes(server.pid)
            proc.wait(10)
            return float(line.split()[1]) / 1e3, rss
        finally:
            kill_quietly(server.pid)
            server.wait()

    def fig_clients(self):
        """The launcher's window server against a peer's, with the same
        client (bench_frame_client): its own time to its first frame
        callback, the launcher's CPU with an idle client, the memory the
        server costs."""
        c = self.counts
        client = self.tool("bench_frame_client")
        weston = shutil.which("weston")
        if not os.access(client, os.X_OK):
            raise BenchError("no %s (built with the window server for applications only)" % client)
        if not weston:
            raise BenchError("no peer server (Debian: weston)")
        runtime = os.path.join(self.tmp, "peer-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        ours, peers, ticks, costs, peer_rss = [], [], {}, [], []
        for run in range(c["client_runs"]):
            first, idle_ticks, cost = self.client_in_launcher(client, c["client_idle_seconds"] if run == 0 else 0)
            ours.append(first)
            costs.append(cost)
            if run == 0:
                ticks = idle_ticks
            first, rss = self.client_in_peer(weston, client, runtime)
            peers.append(first)
            peer_rss.append(rss)
        ours_ms, peer_ms = median(ours), median(peers)
        self.rows.append(Row("client start to its first frame callback (median of %d)" % len(ours),
                             ours_ms, peer_ms, "ms", "≤ peer", ours_ms <= peer_ms,
                             note="measured by the client itself from its main(); peer: weston, headless"))
        busy = {name: n for name, n in ticks.items() if n}
        self.rows.append(Row("launcher CPU over %d s with a mapped idle client" % c["client_idle_seconds"],
                             sum(ticks.values()), None, "ticks", "0", sum(ticks.values()) == 0,
                             note=", ".join("%s +%d" % kv for kv in sorted(busy.items())) or "every thread slept"))
        self.rows.append(Row("server memory: launcher with the client over the launcher alone",
                             median(costs), median(peer_rss), "MiB", "", None,
                             note="peer: the whole weston process (RSS) with the same client"))
        self.client_panel_rows()

    def client_panel_rows(self):
        """At the simulated panel's journal (bench_client_panel): a letter
        typed into the recording client to its panel request, and a client
        drawing 60 frames a second."""
        c = self.counts
        probe = self.tool("bench_client_panel")
        client = os.path.join(self.build, "tests", "support", "recording-client")
        if not os.access(probe, os.X_OK):
            raise BenchError("no %s (it needs the test build)" % probe)
        out = subprocess.run([probe, self.launcher_binary, client, "--letters", str(c["client_letters"]),
                              "--fast-seconds", str(c["client_fast_seconds"])],
                             capture_output=True, text=True, timeout=120 + 2 * c["client_fast_seconds"])
        for line in out.stdout.splitlines():
            f = line.split("\t")
            if f[0] == "error":
                self.rows.append(Row("client at the panel", error=f[1]))
            elif f[0] == "typed" and len(f) >= 4:
                med, worst = int(f[2]) / 1e6, int(f[3]) / 1e6
                self.rows.append(Row("client: a typed letter to its panel request (median of %s)" % f[1],
                                     med, None, "ms", "≤ 20 ms", med <= 0.020,
                                     note="slowest %.1f ms; at the simulated driver's journal" % (worst * 1e3)))
            elif f[0] == "fast" and len(f) >= 6:
                requests, completed = int(f[2]), int(f[3])
                start_kib, end_kib = int(f[4]), int(f[5])
                self.rows.append(Row("client drawing 60 frames a second for %s s: panel requests" % f[1],
                                     requests, None, "", "≤ completions + 1", requests <= completed + 1,
                                     note="%d completed" % completed))
                self.rows.append(Row("client drawing 60 frames a second for %s s: launcher RSS growth" % f[1],
                                     (end_kib - start_kib) * 1024, None, "MiB", "flat", end_kib - start_kib <= 256,
                                     note="%.1f MiB at the start" % (start_kib / 1024)))

    # -- running ----------------------------------------------------------

    FIGURES = [("startup", "fig_startup", "start-up to exit"),
               ("idle", "fig_idle", "idle cost"),
               ("latency", "fig_latency", "\"flt\" latency"),
               ("burst", "fig_burst", "\"flt\" burst"),
               ("pairs", "fig_pairs", "\"flt\" pairs"),
               ("sleep", "fig_sleep", "sleep path"),
               ("scale", "fig_scale", "scale"),
               ("steady", "fig_steady", "steadiness"),
               ("screen", "fig_screen", "screen updates per action"),
               ("panel", "fig_panel", "panel update requests per action"),
               ("clients", "fig_clients", "applications as clients")]

    def run(self):
        only = set(self.args.only.split(",")) if self.args.only else None
        for key, method, label in self.FIGURES:
            if only and key not in only:
                continue
            self.say("%s ..." % label)
            started = time.monotonic()
            try:
                getattr(self, method)()
            except BenchError as e:
                self.rows.append(Row(label, error=str(e)))
            except subprocess.TimeoutExpired as e:
                self.rows.append(Row(label, error="timed out: %s" % e))
            self.say("%s: %.0f s" % (label, time.monotonic() - started))

    def table(self):
        lines = ["| Figure | Launcher | Floor | Ratio | Target | Met | Note |",
                 "|---|---|---|---|---|---|---|"]
        for r in self.rows:
            if r.error:
                lines.append("| %s | n/a | n/a | | | not measured | %s |" % (r.figure, r.error))
                continue
            ratio = "%.2f" % r.ratio if r.ratio is not None else ""
            met = "" if r.met is None else ("yes" if r.met else "**no**")
            lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                r.figure, fmt(r.launcher, r.unit), fmt(r.floor, r.unit), ratio,
                r.target, met, r.note))
        return "\n".join(lines)

    def header(self):
        return "\n".join([
            "Date: %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
            "Machine: %d cores, %s, Linux %s" % (os.cpu_count(), platform.machine(), platform.release()),
            "Command: %s" % " ".join(["python3", "bench/run.py"] + sys.argv[1:]),
            "Mode: %s, %s" % ("smoke (tiny counts, times mean nothing)" if self.args.smoke else "full",
                              "Xvfb 1072 × 1448" if Device.display else "offscreen"),
        ])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build directory holding launcher/ and bench/ (default: build)")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny counts: checks that every figure can be measured")
    parser.add_argument("--only", help="comma-separated figures: " +
                        ",".join(k for k, _, _ in Bench.FIGURES))
    parser.add_argument("--launcher", help="the launcher binary to measure "
                        "(default: launcher/launcher in the build directory)")
    parser.add_argument("--markdown", help="also write the header and table to this file")
    parser.add_argument("--xvfb", action="store_true",
                        help="run on a virtual X display of 1072 × 1448 instead of offscreen")
    parser.add_argument("--keep", action="store_true", help="keep the temporary devices")
    args = parser.parse_args()

    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.cleanup()
    report = bench.header() + "\n\n" + bench.table() + "\n"
    print(report)
    if args.markdown:
        write_file(args.markdown, report)
    return 1 if any(r.error for r in bench.rows) else 0


if __name__ == "__main__":
    sys.exit(main())
