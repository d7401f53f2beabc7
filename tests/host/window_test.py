#!/usr/bin/python3
"""The real Vellumet window, on a private virtual X display started and stopped here.

  window_test.py window <app>             title, page-area size, closing exits 0
  window_test.py no-display <app> <run.sh>  without a display: a clear message, no crash
  window_test.py page <automation app>    drives the page through WebKitWebDriver
  window_test.py app <automation app>     an app's window, not a browser's: no menu of the
                                          view's own, no reload or history, the dark theme

Run with Debian's /usr/bin/python3 (python3-selenium belongs to it)."""
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import x11  # noqa: E402
from x11 import VirtualDisplay, isolated_env, send_close, window_colours  # noqa: E402

# The configured identity, handed over by ctest (tests/CMakeLists.txt).
IDENTIFIER = os.environ["VELLUMET_APP_ID"]
LOCAL_FILE_PREFIX = os.environ["VELLUMET_LOCAL_FILE_PREFIX"]
SHOWN_VERSION = "v" + os.environ["VELLUMET_VERSION"]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


def wait_for(what, predicate, timeout=60.0, step=0.2):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    fail("timed out waiting for " + what)


class PrivateHome:
    """A temporary home folder, removed at the end even while helpers finish writing."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        for _ in range(50):
            shutil.rmtree(self.path, ignore_errors=True)
            if not os.path.exists(self.path):
                return
            time.sleep(0.2)


def xdotool(env, *args):
    try:
        # --sync waits for the window to change; a window that never does must not hang the test.
        r = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        fail("xdotool %s did not finish" % " ".join(args))
    return r.stdout.strip() if r.returncode == 0 else ""


def find_window(env):
    # --onlyvisible: GTK also maps a hidden 10 x 10 leader window with the same name.
    ids = xdotool(env, "search", "--onlyvisible", "--name", "^Vellumet$").split()
    return ids[0] if ids else ""


def own_messages(stderr_text):
    return [line for line in stderr_text.splitlines() if line.startswith("vellumet:")]


def test_window(app):
    with PrivateHome("vellumet-window-") as home, VirtualDisplay() as xvfb:
        env = isolated_env(home, xvfb.display)
        err_path = Path(home) / "stderr.txt"
        with open(err_path, "w") as err:
            proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=err)
        try:
            # A busy machine can take minutes to start a web view; a program that has
            # already ended will never show its window, so that is said at once.
            def window_or_exit():
                if proc.poll() is not None:
                    fail("the program ended with status %d before its window appeared: %s"
                         % (proc.returncode, err_path.read_text(errors="replace")[-2000:]))
                return find_window(env)

            wid = wait_for("the Vellumet window", window_or_exit, timeout=300)
            check(xdotool(env, "getwindowname", wid) == "Vellumet", 'the window is titled "Vellumet"')
            geometry = wait_for("the window's size", lambda: xdotool(env, "getwindowgeometry", wid))
            check("Geometry: 650x500" in geometry, "the page area is 650 x 500 (" + geometry.splitlines()[-1].strip() + ")")
            wait_for("the page to be drawn", lambda: window_colours(xvfb.display, wid, 650, 500) > 8, timeout=120)
            print("ok: the page is drawn in the window")
            check(proc.poll() is None, "the program keeps running while the window is open")
            send_close(xvfb.display, wid)
            try:
                rc = proc.wait(30)
            except subprocess.TimeoutExpired:
                fail("closing the window did not end the program")
            check(rc == 0, "closing the window ends the program with status 0 (got %d)" % rc)
            stray = own_messages(err_path.read_text(errors="replace"))
            check(not stray, "closing writes no message of the program's own %s" % stray)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def test_no_display(app, run_script):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([app], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 1, "without a display the program ends with status 1 (got %d)" % r.returncode)
    check("cannot open a display" in r.stderr and "vellumet-convert" in r.stderr,
          "its message says so and points to the converter: " + r.stderr.strip())
    r = subprocess.run(["bash", run_script, app], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode != 0 and "no display" in r.stderr and "vellumet-convert" in r.stderr,
          "make run says so too and names the converter")


# ---- page tests through WebKitWebDriver -------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    """One WebKitWebDriver session that starts the app under test."""

    def __init__(self, app, env, home):
        from selenium import webdriver
        from selenium.webdriver import WebKitGTKOptions
        self.port = free_port()
        self.log = open(Path(home) / ("driver-%d.log" % self.port), "w")
        self.driver_proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                            stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("WebKitWebDriver", lambda: self._listening(), timeout=30)
        options = WebKitGTKOptions()
        options.binary_location = app
        options.add_argument("--automation")
        # Must equal the name the program gives its automation session.
        options.set_capability("browserName", "vellumet")
        try:
            self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % self.port, options=options)
        except Exception:
            self._stop_driver()
            raise
        self.driver.set_script_timeout(60)

    def _listening(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def invoke(self, name, args):
        """Calls the page interface; answers {"ok": value} or {"err": rejection, "type": its typeof}."""
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__VELLUMET__.invoke(arguments[0], arguments[1]).then(
                v => done({ ok: v === undefined ? null : v }),
                e => done({ err: e, type: typeof e }));""", name, args)

    def _stop_driver(self):
        self.driver_proc.terminate()
        try:
            self.driver_proc.wait(15)
        except subprocess.TimeoutExpired:
            self.driver_proc.kill()
            self.driver_proc.wait()
        self.log.close()

    def close(self):
        try:
            self.driver.quit()
        finally:
            self._stop_driver()


def make_fixture(folder):
    from PIL import Image
    folder.mkdir(parents=True)
    path = folder / "그림 1.png"
    img = Image.new("RGBA", (40, 30), (30, 90, 200, 255))
    for x in range(40):
        img.putpixel((x, x * 30 // 40), (240, 160, 40, 255))
    img.save(path)
    return path


def test_page(app):
    with PrivateHome("vellumet-page-") as home, VirtualDisplay() as xvfb:
        env = isolated_env(home, xvfb.display)
        fixture = make_fixture(Path(home) / "사진 폴더")
        s = Session(app, env, home)
        try:
            wait_for("the page", lambda: s.js("return document.readyState") == "complete", timeout=30)
            check(s.driver.current_url.startswith("vellumet://app/"), "the page is served at " + s.driver.current_url)
            check(s.js("return [innerWidth, innerHeight]") == [650, 500], "the page area is 650 x 500")

            # The page asked for the version while loading; that call was answered.
            version = wait_for("the version line", lambda: s.js("return document.getElementById('version').textContent"))
            check(version == SHOWN_VERSION, "the page shows its version after get_version answered: " + version)
            check(s.invoke("get_version", {}) == {"ok": "unknown"}, "get_version answers \"unknown\"")

            iface = s.js("""
                try { window.__VELLUMET__ = null; } catch (e) {}
                try { window.__VELLUMET__.invoke = null; } catch (e) {}
                return [typeof window.__VELLUMET__.invoke, Object.isFrozen(window.__VELLUMET__)];""")
            check(iface == ["function", True], "the page interface is frozen and cannot be replaced")

            for name, args, text in [
                    ("open", {}, "Command open not found"),
                    ("plugin:dialog|message", {"message": "x"}, "Command plugin:dialog|message not allowed by ACL"),
                    ("plugin:shell|execute", {"program": "sh"}, "Command plugin:shell|execute not allowed by ACL"),
                    ("plugin:shell|open", {"path": "file:///etc/passwd"}, None)]:
                r = s.invoke(name, args)
                check("err" in r and r["type"] == "string" and (text is None or r["err"] == text),
                      "%s is rejected with a plain text: %s" % (name, r.get("err")))
            r = s.invoke("convert_image", {"input_path": str(fixture)})
            check(r.get("type") == "string" and r["err"].startswith("invalid args `inputPath`"),
                  "unreadable arguments are rejected with the dispatcher's text")

            r = s.invoke("convert_image", {"inputPath": str(fixture)})
            answer = r.get("ok") or {}
            out = Path(answer.get("output_path") or "/nonexistent")
            check(answer.get("success") is True and out.is_file(), "convert_image wrote " + str(out))
            data = out.read_bytes()
            check(data[:4] == b"\0\0\1\0" and data[4] == 6, "the icon file holds six images")

            # The preview path of the page: the local-file prefix with the path unescaped.
            loaded = s.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const img = new Image();
                img.onload = () => done([img.naturalWidth, img.naturalHeight]);
                img.onerror = () => done('error');
                img.src = arguments[0] + arguments[1];""", LOCAL_FILE_PREFIX, str(out))
            check(loaded == [256, 256], "the converted icon draws through the local-file scheme: %s" % loaded)
            fetched = s.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                fetch(arguments[0] + arguments[1]).then(
                    r => done([r.status, r.headers.get('content-type')]), e => done(String(e)));""",
                LOCAL_FILE_PREFIX, str(fixture))
            check(fetched == [200, "image/png"], "a path with a space and Korean letters is served: %s" % fetched)

            # Safe forms: the view never leaves the application's origin. The refusal is
            # seen, not waited out: the page's request to navigate reaches the host before
            # a host call the page makes after it (one ordered channel), so once that call
            # is answered the navigation has been decided, and the page that asked is
            # still the one in the view.
            stayed = s.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                window.__stayed = 'here';
                location.href = 'https://example.com/';
                setTimeout(() => window.__VELLUMET__.invoke('get_version', {}).then(
                    () => done(window.__stayed), () => done(window.__stayed)), 0);""")
            check(stayed == "here" and s.driver.current_url.startswith("vellumet://app/"),
                  "navigation away from the page is refused (the view shows %s)" % s.driver.current_url)
            # A new window is made, or not, before window.open returns.
            opened = s.js("return window.open('https://example.com/') === null")
            check(opened and len(s.driver.window_handles) == 1, "no new window opens")

            s.driver.find_element("css selector", ".lang-btn[data-lang='ja']").click()
            check(s.js("return localStorage.getItem('language')") == "ja", "the language choice is stored")
        finally:
            s.close()

        storage = Path(env["XDG_DATA_HOME"]) / IDENTIFIER
        files = [p for p in storage.rglob("*") if p.is_file()] if storage.is_dir() else []
        check(any("localstorage" in str(p).lower() for p in files),
              "local storage is kept under " + str(storage) + " (%d files)" % len(files))

        s = Session(app, env, home)
        try:
            wait_for("the page", lambda: s.js("return document.readyState") == "complete", timeout=30)
            check(s.js("return localStorage.getItem('language')") == "ja", "the language survives a restart")
        finally:
            s.close()


# ---- an app's window, not a browser's ----------------------------------------------

def viewable_windows(display):
    """The root window's children that are on screen now (a pop-up menu is one of them)."""
    c = x11.Connection(display)
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x11._x.XQueryTree(c.dpy, c.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            fail("the display's windows could not be listed")
        try:
            shown = []
            for i in range(count.value):
                attrs = x11.XWindowAttributes()
                if x11._x.XGetWindowAttributes(c.dpy, children[i], ctypes.byref(attrs)) \
                        and attrs.map_state == x11.IS_VIEWABLE:
                    shown.append(children[i])
            return shown
        finally:
            if children:
                x11._x.XFree(children)
    finally:
        c.close()


# Records what reaches the page, and whether it is being left: beforeunload comes only
# once a navigation away from this document has been allowed.
WATCH_PAGE = """
    window.__marker = 'kept';
    window.__seen = [];
    window.__unloading = 0;
    addEventListener('beforeunload', () => { window.__unloading++; });
    addEventListener('keydown', e => window.__seen.push(e.key), true);
    addEventListener('mousedown', e => window.__seen.push('button' + e.button), true);
    addEventListener('contextmenu', e => {
        window.__seen.push('contextmenu');
        // After the event's own handling, the view's menu (if any) has been asked for:
        // the host's answer to this later call comes once that request has been handled.
        setTimeout(() => window.__VELLUMET__.invoke('get_version', {}).then(
            () => window.__seen.push('answered')), 0);
    }, true);"""


def page_state(s):
    """The page's state once the host has answered a call made now: any navigation asked
    for before this call has been decided (the page's requests reach the host in order)."""
    return s.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const state = () => done({marker: window.__marker, unloading: window.__unloading,
                                  address: location.href, history: history.length});
        setTimeout(() => window.__VELLUMET__.invoke('get_version', {}).then(state, state), 0);""")


def test_app(app):
    with PrivateHome("vellumet-app-") as home, VirtualDisplay() as xvfb:
        env = isolated_env(home, xvfb.display)
        s = Session(app, env, home)
        try:
            wait_for("the page", lambda: s.js("return document.readyState") == "complete", timeout=30)
            # A second entry in the history, so that back has somewhere to go: loading the
            # app's own page is the one navigation the page may make.
            first = s.driver.current_url
            s.js("location.href = arguments[0] + '?second'", first.split("?")[0])
            wait_for("the second load", lambda: s.js("return location.search === '?second' && "
                                                     "document.readyState === 'complete'"), timeout=30)
            second = s.driver.current_url
            check(s.js("return history.length") == 2, "the page has a history entry to go back to")
            s.js(WATCH_PAGE)
            wid = find_window(env)

            # A right-click: the page hears of it, no menu of the view's own opens.
            before = viewable_windows(xvfb.display)
            xdotool(env, "mousemove", "--window", wid, "325", "250")
            xdotool(env, "click", "3")
            wait_for("the page's answer after its contextmenu event",
                     lambda: "answered" in s.js("return window.__seen"), timeout=60)
            after = viewable_windows(xvfb.display)
            check(after == before, "a right-click opens no menu (windows on screen: %d before, %d after)"
                  % (len(before), len(after)))

            # The browser's reload and history keys and mouse buttons, pressed on the window
            # as a person would; the last key shows the page has been handed all of them.
            xdotool(env, "windowfocus", "--sync", wid)
            keys = ["F5", "ctrl+r", "ctrl+shift+r", "shift+F5", "ctrl+F5", "alt+Left", "alt+Right",
                    "BackSpace", "XF86Back", "XF86Forward", "XF86Reload"]
            for key in keys:
                xdotool(env, "key", key)
            for button in ("8", "9", "1"):
                xdotool(env, "click", button)
            xdotool(env, "key", "z")
            seen = wait_for("the last key to reach the page",
                            lambda: (lambda v: v if "z" in v else None)(s.js("return window.__seen")), timeout=60)
            check("F5" in seen and "BrowserBack" in seen and "button0" in seen,
                  "the keys and buttons reached the page: %s" % seen)
            state = page_state(s)
            check(state == {"marker": "kept", "unloading": 0, "address": second, "history": 2},
                  "no key or mouse button reloads the page or goes back or forward: %s" % state)

            # Nor can the page itself: loading its own page is all it may do.
            for script in ("location.reload()", "history.back()", "history.go(-1)"):
                s.js(script)
                state = page_state(s)
                check(state == {"marker": "kept", "unloading": 0, "address": second, "history": 2},
                      "%s is refused: %s" % (script, state))
        finally:
            s.close()

    # The page's colour scheme follows GTK's: its theme, or the settings' preference.
    for name, theme, settings, dark in [
            ("the default theme", None, None, False),
            ("GTK_THEME=Adwaita:dark", "Adwaita:dark", None, True),
            ("the settings' prefer-dark", None, "gtk-application-prefer-dark-theme=1", True),
            ("a light theme asked for by name", "Adwaita", None, False)]:
        with PrivateHome("vellumet-theme-") as home, VirtualDisplay() as xvfb:
            env = isolated_env(home, xvfb.display)
            if theme:
                env["GTK_THEME"] = theme
            if settings:
                folder = Path(env["XDG_CONFIG_HOME"]) / "gtk-3.0"
                folder.mkdir(parents=True)
                (folder / "settings.ini").write_text("[Settings]\n" + settings + "\n")
            s = Session(app, env, home)
            try:
                wait_for("the page", lambda: s.js("return document.readyState") == "complete", timeout=30)
                got = s.js("return matchMedia('(prefers-color-scheme: dark)').matches")
                check(got == dark, "with %s the page's colour scheme is %s" % (name, "dark" if got else "light"))
            finally:
                s.close()


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    kind, app = sys.argv[1], os.path.abspath(sys.argv[2])
    for tool in ("Xvfb", "xdotool", "WebKitWebDriver"):
        if kind != "no-display" and not shutil.which(tool):
            fail(tool + " is missing: run scripts/setup.sh")
    if kind == "window":
        test_window(app)
    elif kind == "no-display":
        test_no_display(app, sys.argv[3])
    elif kind == "page":
        test_page(app)
    elif kind == "app":
        test_app(app)
    else:
        fail("unknown test " + kind)


if __name__ == "__main__":
    main()
