#!/usr/bin/python3
"""Start-up of KeySlate against a bare gtkmm window that only shows itself.

    python3 scripts/bench-startup.py [--pairs N] [--build DIR]

Runs both programs N times each (default 12), interleaved, on one Xvfb and one session bus of
their own (as a desk has; without a bus GLib launches one per X server): the time from starting
the process to its window shown (polled every 5 ms through xdotool), and the resident memory 2 s
later, once idle. KeySlate runs with a fresh profile, then with an existing one (made by one run
beforehand). The bare window runs with GTK's own choice of renderer and with cairo, which KeySlate
chooses on a machine without a GPU (such as this Xvfb's), with cairo showing one line of text (a
window without text loads no fonts), and showing that text with GL closed as KeySlate then has it
(GDK_DEBUG=gl-disable). Prints the medians and their ratios to the four. Needs the built program
(bash scripts/build.sh keyslate keyslate_schema), Xvfb, dbus-daemon, xdotool and g++ with
gtkmm-4.0.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DISPLAY = ":291"


def shown(title, deadline):
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               capture_output=True, env=dict(os.environ, DISPLAY=DISPLAY))
        if found.returncode == 0:
            return True
        time.sleep(0.005)
    return False


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run_once(command, title, env):
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not shown(title, start + 30):
            raise RuntimeError("%s did not show its window" % command[0])
        seconds = time.monotonic() - start
        time.sleep(2)
        return seconds, rss_kib(process.pid)
    finally:
        process.terminate()
        process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=12)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    program = os.path.join(args.build, "src", "keyslate")
    work = tempfile.mkdtemp(prefix="keyslate-startup-")
    # -noreset: a server resetting after its last client leaves refuses the next one meanwhile.
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    try:
        bus_address = bus.stdout.readline().strip()
        bare = os.path.join(work, "bare-window")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtkmm-4.0"], capture_output=True,
                               text=True, check=True).stdout.split()
        subprocess.run(["g++", "-std=c++20", "-O2", os.path.join(ROOT, "scripts", "startup", "bare-window.cpp"),
                        "-o", bare] + flags, check=True)
        time.sleep(1)
        base = dict(os.environ, DISPLAY=DISPLAY, DBUS_SESSION_BUS_ADDRESS=bus_address, GTK_A11Y="none",
                    GSETTINGS_BACKEND="keyfile",
                    GSETTINGS_SCHEMA_DIR=os.path.join(args.build, "schemas"), NO_AT_BRIDGE="1")

        # One home and cache for every run, as on a desk: only KeySlate's profile (its settings
        # and formats database) is fresh or kept.
        home = os.path.join(work, "home")
        os.makedirs(home)
        base.update(HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"))

        def profile(name):
            return dict(base, XDG_CONFIG_HOME=os.path.join(work, name, "config"),
                        XDG_DATA_HOME=os.path.join(work, name, "data"))

        existing = profile("existing")
        run_once([program], "Key Slate", existing)
        results = {"bare": [], "bare-cairo": [], "bare-text": [], "bare-nogl": [], "fresh": [], "existing": []}
        text = [bare, "--text", "Ready: reader on /dev/ttyUSB0"]
        for i in range(args.pairs):
            results["bare"].append(run_once([bare], "Bare Window", profile("bare%d" % i)))
            results["bare-cairo"].append(run_once([bare], "Bare Window", dict(profile("bare%d" % i),
                                                                                GSK_RENDERER="cairo")))
            results["bare-text"].append(run_once(text, "Bare Window", dict(profile("bare%d" % i), GSK_RENDERER="cairo")))
            results["bare-nogl"].append(run_once(text, "Bare Window", dict(profile("bare%d" % i), GSK_RENDERER="cairo",
                                                                           GDK_DEBUG="gl-disable")))
            results["fresh"].append(run_once([program], "Key Slate", profile("fresh%d" % i)))
            results["existing"].append(run_once([program], "Key Slate", existing))
        medians = {name: (statistics.median(s for s, _ in runs), statistics.median(m for _, m in runs))
                   for name, runs in results.items()}
        print("%d interleaved runs each; medians; ratios to the bare window (GTK's renderer / cairo / cairo "
              "with text / that with GL closed)" % args.pairs)
        bases = ("bare", "bare-cairo", "bare-text", "bare-nogl")
        for name, (seconds, memory) in medians.items():
            print("%-10s window after %6.3f s (%s)   idle RSS %7d KiB (%s)"
                  % (name, seconds, " / ".join("x%.2f" % (seconds / medians[b][0]) for b in bases),
                     memory, " / ".join("x%.2f" % (memory / medians[b][1]) for b in bases)))
    finally:
        bus.terminate()
        bus.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
