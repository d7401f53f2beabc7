#!/usr/bin/python3
"""Start-up to first paint: the app beside a bare WebKitGTK view, in one run, on one display.

  startup_bench.py --build BUILD_DIR [--starts N] [--json FILE]

Each start gets a fresh home (empty XDG data, cache, config and runtime folders), so no
start profits from a cache an earlier one left. The clock runs from the moment the process
is started until the window holds the page: the window is found by its title on the X
display, and its pixels are read until they are no longer the blank of an empty window.
The programs start in turns (app, bare view, bare view, app, ...), so a load that comes and
goes on the machine falls on each of them alike. Medians are reported.

The bare view runs twice per turn: with WebKit's own settings, and with hardware
acceleration off. The target compares the app with the faster of the two, the best a
WebKitGTK window manages on this machine."""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import shutil
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from x11 import Connection, VirtualDisplay, isolated_env  # noqa: E402

TARGET_RATIO = 1.3
TIMEOUT_S = 60.0
POLL_S = 0.01
# Rows read on each look at the window: a few thin strips cost the measured programs far
# less of the machine than reading the whole window every few milliseconds.
SAMPLE_ROWS = (40, 130, 250, 370, 460)
# A blank window is one or two flat colours; either page's gradient gives dozens.
PAINTED_COLOURS = 8


def painted_colours(xdisplay, wid, width, height):
    return xdisplay.row_colours(wid, width, [y for y in SAMPLE_ROWS if y < height])


def end_group(proc):
    """Ends the program and the web and network processes it started (its own group)."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def first_paint(command, title, display):
    """Seconds from start to the first look at the window that finds the page drawn, or None."""
    with tempfile.TemporaryDirectory(prefix="vellumet-startup-") as home:
        # A new home: its XDG folders are empty, nothing cached from an earlier start.
        env = isolated_env(home, display.display, software_gl=False)
        xdisplay = Connection(display.display)
        try:
            started = time.monotonic()
            proc = subprocess.Popen(command, env=env, cwd=home, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                window = None
                while time.monotonic() - started < TIMEOUT_S and proc.poll() is None:
                    window = window or xdisplay.find_window(title)
                    if window and painted_colours(xdisplay, *window) > PAINTED_COLOURS:
                        return time.monotonic() - started
                    time.sleep(POLL_S)
                return None
            finally:
                end_group(proc)
        finally:
            xdisplay.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build folder holding vellumet and vellumet-bare-view")
    parser.add_argument("--starts", type=int, default=int(os.environ.get("VELLUMET_BENCH_STARTS", "7")))
    parser.add_argument("--json", help="write the results here as well")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    app, bare = build / "vellumet", build / "vellumet-bare-view"
    for program in (app, bare):
        if not os.access(program, os.X_OK):
            sys.exit("%s is missing: build it first" % program)
    if not shutil.which("Xvfb"):
        sys.exit("Xvfb is missing: run scripts/setup.sh")

    variants = [
        ("app", [str(app)], "Vellumet"),
        ("bare view, WebKit's settings", [str(bare)], "Bare view"),
        ("bare view, acceleration off", [str(bare), "--acceleration=never"], "Bare view"),
    ]
    times = {name: [] for name, _, _ in variants}
    failed = {name: 0 for name, _, _ in variants}
    load_before = os.getloadavg()[0]
    with VirtualDisplay() as display:
        for _ in range(args.starts):
            for name, command, title in variants:
                t = first_paint(command, title, display)
                if t is None:
                    failed[name] += 1
                else:
                    times[name].append(t)
    load_after = os.getloadavg()[0]

    print("first paint, %d starts each, fresh profile per start (load average %.1f before, %.1f after):"
          % (args.starts, load_before, load_after))
    medians = {}
    for name, _, _ in variants:
        ts = sorted(times[name])
        if ts:
            medians[name] = statistics.median(ts)
            print("  %-30s median %6.3f s   min %6.3f s   max %6.3f s%s" % (
                name, medians[name], ts[0], ts[-1], "   (%d never painted)" % failed[name] if failed[name] else ""))
        else:
            print("  %-30s never painted" % name)
    result = {"starts": args.starts, "load_average": [load_before, load_after], "times_s": times,
              "never_painted": failed, "median_s": medians}
    bares = [medians[n] for n, _, _ in variants[1:] if n in medians]
    if "app" in medians and bares:
        for name, _, _ in variants[1:]:
            if name in medians:
                print("  app / %-24s %.2fx" % (name, medians["app"] / medians[name]))
        ratio = medians["app"] / min(bares)
        verdict = "within" if ratio <= TARGET_RATIO else "OVER"
        print("  app / fastest bare view:        %.2fx (%s the target of %.1fx)" % (ratio, verdict, TARGET_RATIO))
        result["ratio_to_fastest_bare"] = ratio
    if args.json:
        Path(args.json).write_text(json.dumps(result, indent=2) + "\n")


if __name__ == "__main__":
    main()
