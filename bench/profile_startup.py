#!/usr/bin/env python3
"""Instruction profile of the launcher's start-up to exit against Qt alone
showing the same page (bench_floor_gui --buttons N), both under
valgrind --tool=callgrind in the same run; prints the inclusive instruction
counts of the named phases of each and the two totals (docs/benchmarks.md).

    python3 bench/profile_startup.py [--build DIR] [--apps N] [--keep DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402  (the benchmarks' simulated device)

# Entry points whose inclusive cost names a phase of the start (a name, or
# the start of a signature).
PHASES = [
    "dl_main", "main", "Application::Application(", "QApplication::QApplication(int",
    "SuspendCallback::loadSleepImages(", "Widget::Widget(", "Ui_Launcher::setupUi(",
    "Widget::loadApplications(", "FcInitLoadConfigAndFonts", "QFontDatabase::load(",
    "QWidget::showFullScreen(", "QApplication::exec(", "PipeThread::run(",
    "Widget::~Widget(", "front_light_cleanup(", "Application::~Application(",
    "QApplication::~QApplication(", "Config::readInt(", "Log::write(",
]
LINE = re.compile(r"\s*([\d,]+) \([ \d.]+%\)\s+(\S.*)$")


def inclusive(profile):
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", profile],
                         capture_output=True, text=True, check=True).stdout
    total, costs = 0, {}
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        ir, name = int(m.group(1).replace(",", "")), m.group(2)
        if "PROGRAM TOTALS" in name:
            total = ir
            continue
        # "file:function [object]"; recursive entries ("'2") are left out.
        name = re.sub(r" \[[^]]*\]$", "", name)
        name = name.split(":", 1)[1] if ":" in name.split("(")[0] else name
        if "'" not in name:
            costs.setdefault(name, ir)
    return total, costs


def cost(costs, phase):
    for name, ir in costs.items():
        if name == phase or ("(" in phase and name.startswith(phase)):
            return ir
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--apps", type=int, default=20)
    parser.add_argument("--keep", help="write the callgrind profiles here")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="launcher-profile-")
    out = os.path.abspath(args.keep) if args.keep else tmp
    os.makedirs(out, exist_ok=True)
    try:
        device = bench.Device(tmp, "device", os.path.join(build, "launcher", "launcher"))
        device.write_applications(args.apps)
        env = device.environment()
        grind = ["valgrind", "--tool=callgrind", "--callgrind-out-file=%s"]
        # "exit" is written as soon as the launcher opens its pipe, as in
        # the start-up benchmark.
        writer = threading.Thread(target=bench.write_exit_when_read(device.fifo), daemon=True)
        writer.start()
        runs = [("launcher", [device.launcher]),
                ("qt-alone", [os.path.join(build, "bench", "bench_floor_gui"), "--buttons", str(args.apps)])]
        results = {}
        for name, argv in runs:
            profile = os.path.join(out, name + ".callgrind")
            grind[2] = "--callgrind-out-file=" + profile
            subprocess.run(grind + argv, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
            if name == "launcher":
                bench.release_exit_writer(device.fifo)
            results[name] = inclusive(profile)
        (lt, lc), (qt, qc) = results["launcher"], results["qt-alone"]
        print("%-36s %14s %7s %14s" % ("phase (inclusive)", "launcher", "", "Qt alone"))
        print("%-36s %14d %6.1f%% %14d" % ("whole run", lt, 100.0, qt))
        for phase in PHASES:
            l, q = cost(lc, phase), cost(qc, phase)
            if l or q:
                print("%-36s %14d %6.2f%% %14d" % (phase, l, 100.0 * l / lt, q))
        print("launcher / Qt alone: %.3f" % (lt / qt))
    finally:
        if not args.keep or out != tmp:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
