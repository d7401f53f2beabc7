#!/usr/bin/python3
"""The private X display that the window tests, the end-to-end flows, the Windows app's
tests and the start-up bench run on, and what they need from it through libX11 itself
(libX11 is there wherever GTK is): finding a window, reading its pixels, asking it to
close, and a clipboard to paste paths from.

  x11.py run PROGRAM [ARG...]   runs PROGRAM on a display of its own; answers its status"""
import ctypes
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

_x = ctypes.CDLL("libX11.so.6")
_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]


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


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xselectionrequest", XSelectionRequestEvent),
                ("xselection", XSelectionEvent), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
_x.XGetImage.restype = ctypes.POINTER(XImage)
_x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                         ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XCreateSimpleWindow.restype = ctypes.c_ulong
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_x.XGetSelectionOwner.restype = ctypes.c_ulong
_x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
_x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
# Xlib's own handler ends the process on an error, e.g. a window that closed between two
# calls; the callers see an empty answer instead and look again.
_IGNORE_X_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x.XSetErrorHandler(ctypes.cast(_IGNORE_X_ERRORS, ctypes.c_void_p))

Z_PIXMAP = 2
IS_VIEWABLE = 2
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
CLIENT_MESSAGE = 33
PROP_MODE_REPLACE = 0
XA_ATOM = 4


def _open(display):
    dpy = _x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    return dpy


def _destroy_image(img):
    """What XDestroyImage (a macro) does for an image of XGetImage: data, then the record."""
    _libc.free(ctypes.c_void_p(img.contents.data))
    _libc.free(img)


class VirtualDisplay:
    """Xvfb on the first free display number (it picks the number itself); .display is
    its name, e.g. ":3". -noreset: by default Xvfb resets when its last client leaves,
    and refuses the connections that come in meanwhile, such as the next program's
    after the check below or after one program of several has ended."""

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        # Xvfb names its display once it listens, yet a first connection has been seen
        # refused on a busy machine: wait for one to succeed, for a few seconds at most.
        for _ in range(50):
            try:
                _x.XCloseDisplay(_open(self.display))
                return self
            except RuntimeError:
                time.sleep(0.1)
        self.__exit__()
        raise RuntimeError("Xvfb did not accept a connection on " + self.display)

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def isolated_env(home, display, software_gl=True):
    """The environment for a program on `display` with `home` as its home: its XDG folders
    (made here, empty when home is new) are inside it, so the program never reads or
    writes the user's own storage or an earlier run's cache. software_gl draws without
    the graphics card, as the tests want; the bench measures the web view as it starts
    by itself."""
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        path = Path(home) / name.lower()
        path.mkdir(mode=0o700, exist_ok=True)
        env[name] = str(path)
    env.update(HOME=str(home), DISPLAY=display, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    if software_gl:
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
    return env


class Connection:
    """One open connection, for callers that look at the display many times a second."""

    def __init__(self, display):
        self.dpy = _open(display)
        self.root = _x.XDefaultRootWindow(self.dpy)

    def close(self):
        _x.XCloseDisplay(self.dpy)

    def find_window(self, title):
        """(window, width, height) of the shown top-level window with this title, or None.
        GTK also keeps an unmapped leader window of the same name, hence the check that
        it is viewable."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _x.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(count)):
            return None
        try:
            for i in range(count.value):
                wid = children[i]
                name = ctypes.c_char_p()
                if not _x.XFetchName(self.dpy, wid, ctypes.byref(name)):
                    continue
                same = (name.value or b"").decode(errors="replace") == title
                _x.XFree(name)
                attrs = XWindowAttributes()
                if same and _x.XGetWindowAttributes(self.dpy, wid, ctypes.byref(attrs)) \
                        and attrs.map_state == IS_VIEWABLE:
                    return wid, attrs.width, attrs.height
        finally:
            if children:
                _x.XFree(children)
        return None

    def row_colours(self, wid, width, rows):
        """How many distinct colours the given rows of the window hold: a few thin strips
        cost the programs on the display far less than reading the whole window."""
        seen = set()
        for y in rows:
            img = _x.XGetImage(self.dpy, wid, 0, y, width, 1, 0xFFFFFFFF, Z_PIXMAP)
            if not img:
                return 0
            try:
                if img.contents.bits_per_pixel != 32:
                    return 0
                row = ctypes.string_at(img.contents.data, width * 4)
                seen.update(row[i:i + 3] for i in range(0, len(row), 4))
            finally:
                _destroy_image(img)
        return len(seen)


def window_colours(display, window, width, height):
    """How many distinct colours a sample of the window's pixels holds: 1 while blank,
    0 when the window cannot be read (not drawn yet, or gone)."""
    try:
        dpy = _open(display)
    except RuntimeError:
        return 0
    try:
        img = _x.XGetImage(dpy, int(window), 0, 0, width, height, 0xFFFFFFFF, Z_PIXMAP)
        if not img:
            return 0
        try:
            if img.contents.bits_per_pixel != 32:
                return 0
            data = ctypes.string_at(img.contents.data, img.contents.bytes_per_line * img.contents.height)
            return len({data[i:i + 4] for i in range(0, len(data) - 3, 4 * 97)})
        finally:
            _destroy_image(img)
    finally:
        _x.XCloseDisplay(dpy)


def send_close(display, window):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    dpy = _open(display)
    try:
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = int(window)
        event.xclient.message_type = _x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = _x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        _x.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
        _x.XFlush(dpy)
    finally:
        _x.XCloseDisplay(dpy)


def grab(display, window="root"):
    """The window's pixels as a PIL image (the whole screen for "root"), or None when the
    window is gone or not drawn yet."""
    from PIL import Image
    dpy = _open(display)
    try:
        wid = _x.XDefaultRootWindow(dpy) if window == "root" else int(window)
        attrs = XWindowAttributes()
        if not _x.XGetWindowAttributes(dpy, wid, ctypes.byref(attrs)):
            return None
        img = _x.XGetImage(dpy, wid, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, Z_PIXMAP)
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError("a %d-bit display; the flows run on 24-bit Xvfb" % im.bits_per_pixel)
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return Image.frombuffer("RGB", (im.width, im.height), data, "raw", "BGRX", im.bytes_per_line, 1)
        finally:
            _destroy_image(img)
    finally:
        _x.XCloseDisplay(dpy)


def screenshot(display, window, path):
    image = grab(display, window)
    if image is None:
        raise RuntimeError("window %s could not be read" % window)
    image.save(path)


class Clipboard:
    """Owns the display's CLIPBOARD and hands out one text, as a person's copied path.

    Pasting puts the whole path into a dialog's field in one step: letters typed one by
    one race the field's completion of folder names on a busy machine, which then eats
    or doubles a letter. served() counts the text requests answered, so a flow presses
    Return only after the field has been given the text."""

    def __init__(self, display):
        self.display = display
        self.text = b""
        self._served = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._owned = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._owned.wait(10):
            raise RuntimeError("could not take the clipboard of " + display)

    def set(self, text):
        with self._lock:
            self.text = text.encode("utf-8")

    def served(self):
        with self._lock:
            return self._served

    def close(self):
        self._stop.set()
        self._thread.join(10)

    def _run(self):
        dpy = _open(self.display)
        try:
            atom = lambda name: _x.XInternAtom(dpy, name, 0)  # noqa: E731
            clipboard, targets = atom(b"CLIPBOARD"), atom(b"TARGETS")
            texts = {atom(b"UTF8_STRING"), atom(b"STRING"), atom(b"TEXT"), atom(b"text/plain;charset=utf-8")}
            utf8 = atom(b"UTF8_STRING")
            root = _x.XDefaultRootWindow(dpy)
            owner = _x.XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0)
            _x.XSetSelectionOwner(dpy, clipboard, owner, 0)
            _x.XSync(dpy, 0)
            if _x.XGetSelectionOwner(dpy, clipboard) == owner:
                self._owned.set()
            event = XEvent()
            while not self._stop.is_set():
                if not _x.XPending(dpy):
                    time.sleep(0.01)
                    continue
                _x.XNextEvent(dpy, ctypes.byref(event))
                if event.type != SELECTION_REQUEST:
                    continue
                req = event.xselectionrequest
                prop = req.property or req.target  # an old client names no property
                served_text = False
                if req.target == targets:
                    offered = (ctypes.c_ulong * 2)(targets, utf8)
                    _x.XChangeProperty(dpy, req.requestor, prop, XA_ATOM, 32, PROP_MODE_REPLACE, offered, 2)
                elif req.target in texts:
                    with self._lock:
                        data = self.text
                    buf = ctypes.create_string_buffer(data, len(data))
                    _x.XChangeProperty(dpy, req.requestor, prop, req.target, 8, PROP_MODE_REPLACE, buf, len(data))
                    served_text = True
                else:
                    prop = 0  # refused: a target we do not offer
                reply = XEvent()
                reply.xselection.type = SELECTION_NOTIFY
                reply.xselection.requestor = req.requestor
                reply.xselection.selection = req.selection
                reply.xselection.target = req.target
                reply.xselection.property = prop
                reply.xselection.time = req.time
                _x.XSendEvent(dpy, req.requestor, 0, 0, ctypes.byref(reply))
                # Delivered before anything a flow sends after reading served().
                _x.XSync(dpy, 0)
                if served_text:
                    with self._lock:
                        self._served += 1
            _x.XDestroyWindow(dpy, owner)
        finally:
            _x.XCloseDisplay(dpy)


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "run":
        sys.exit(__doc__)
    with VirtualDisplay() as xvfb:
        env = dict(os.environ, DISPLAY=xvfb.display)
        env.pop("WAYLAND_DISPLAY", None)
        sys.exit(subprocess.run(sys.argv[2:], env=env).returncode)


if __name__ == "__main__":
    main()
