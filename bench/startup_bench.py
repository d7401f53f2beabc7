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
import ctypes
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

TARGET_RATIO = 1.3
TIMEOUT_S = 60.0
POLL_S = 0.01
# Rows read on each look at the window: a few thin strips cost the measured programs far
# less of the machine than reading the whole window every few milliseconds.
SAMPLE_ROWS = (40, 130, 250, 370, 460)
# A blank window is one or two flat colours; either page's gradient gives dozens.
PAINTED_COLOURS = 8


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
# Xlib's own handler ends the process on an error, e.g. a window that went away between
# two calls; a failed read is simply tried again on the next look.
_IGNORE_X_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


class Display:
    """The few Xlib calls the bench needs, through ctypes: libX11 is there wherever GTK is."""

    def __init__(self, name):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(ctypes.cast(_IGNORE_X_ERRORS, ctypes.c_void_p))
        self.dpy = x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + name)
        self.root = x.XDefaultRootWindow(self.dpy)

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def find_window(self, title):
        """The shown top-level window with this title, or None. GTK also keeps an unmapped
        leader window of the same name, hence the check that it is viewable."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return None
        try:
            for i in range(count.value):
                wid = children[i]
                name = ctypes.c_char_p()
                if not self.x.XFetchName(self.dpy, wid, ctypes.byref(name)):
                    continue
                same = (name.value or b"").decode(errors="replace") == title
                self.x.XFree(name)
                attrs = XWindowAttributes()
                if same and self.x.XGetWindowAttributes(self.dpy, wid, ctypes.byref(attrs)) \
                        and attrs.map_state == IS_VIEWABLE:
                    return wid, attrs.width, attrs.height
        finally:
            if children:
                self.x.XFree(children)
        return None

    def colours(self, wid, width, height):
        """How many distinct colours the sampled rows of the window hold."""
        seen = set()
        for y in SAMPLE_ROWS:
            if y >= height:
                continue
            img = self.x.XGetImage(self.dpy, wid, 0, y, width, 1, 0xFFFFFFFF, Z_PIXMAP)
            if not img:
                return 0
            try:
                if img.contents.bits_per_pixel != 32:
                    return 0
                row = ctypes.string_at(img.contents.data, width * 4)
                seen.update(row[i:i + 3] for i in range(0, len(row), 4))
            finally:
                # XDestroyImage: the image's data and the structure itself, both from malloc.
                libc.free(ctypes.c_void_p(img.contents.data))
                libc.free(img)
        return len(seen)


libc = ctypes.CDLL(None)
libc.free.argtypes = [ctypes.c_void_p]


class VirtualDisplay:
    """Xvfb on the first free display number (it picks the number itself)."""

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            sys.exit("Xvfb did not start")
        self.name = ":" + number
        # Xvfb names its display once it listens, yet a first connection has been seen
        # refused on a busy machine: wait for one to succeed, for a few seconds at most.
        for _ in range(50):
            try:
                Display(self.name).close()
                return self
            except RuntimeError:
                time.sleep(0.1)
        self.proc.kill()
        sys.exit("Xvfb did not accept a connection on " + self.name)

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def fresh_env(home, display):
    """A new home whose XDG folders are empty: nothing cached from an earlier start."""
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        path = Path(home) / name.lower()
        path.mkdir(mode=0o700)
        env[name] = str(path)
    env.update(HOME=str(home), DISPLAY=display, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    return env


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
        env = fresh_env(home, display.name)
        xdisplay = Display(display.name)
        try:
            started = time.monotonic()
            proc = subprocess.Popen(command, env=env, cwd=home, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                window = None
                while time.monotonic() - started < TIMEOUT_S and proc.poll() is None:
                    window = window or xdisplay.find_window(title)
                    if window and xdisplay.colours(*window) > PAINTED_COLOURS:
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
