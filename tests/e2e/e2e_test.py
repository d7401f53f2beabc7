#!/usr/bin/python3
"""The user flows of the Vellumet window, driven as a person uses them.

  e2e_test.py <flow> <automation app> <screenshot folder>

Each flow starts its own virtual display, its own home with empty data, cache and config
folders, and the app under WebKitWebDriver. The page is pressed through WebDriver; the
native open and save dialogs are answered with the keyboard through xdotool, as a person
answers them, pasting paths from the clipboard. Each step leaves a screenshot
<flow>-<nn>-<step>.png in the folder, read from the X server through libX11, and a
failed flow <flow>-failure.png. The shots flow leaves only its set of named pictures.

Run with Debian's /usr/bin/python3 (python3-selenium and python3-pil belong to it)."""
import base64
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "host"))
from window_test import LOCAL_FILE_PREFIX, SHOWN_VERSION, PrivateHome, check, fail, free_port, wait_for, xdotool  # noqa: E402
import x11  # noqa: E402
from x11 import VirtualDisplay, isolated_env, send_close  # noqa: E402

# Under Xvfb there is no window manager, and GTK opens its file dialogs taller than the screen.
DIALOG_SIZE = (900, 640)
ICON_SIZES = [256, 128, 64, 48, 32, 16]
# How long one step (a dialog to show or close, the page to load) may take before the flow
# calls it hung. Generous on purpose: with both cores busy a web view that draws in software
# is many times slower than on an idle machine, and waiting longer costs only failing runs.
PATIENCE_S = 90

def read_texts():
    """The page's translation table, read from ui/i18n.js by the page tests' reader."""
    reader = Path(__file__).resolve().parent.parent / "page" / "page_source.mjs"
    return json.loads(subprocess.run(["node", str(reader)], check=True, capture_output=True, text=True).stdout)


TEXTS = read_texts()


def die_with_parent():
    """Runs in a child before it starts: the child is killed when this test process ends,
    however it ends, so a timed-out flow leaves nothing behind."""
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


# Starts the app for WebKitWebDriver and records its process id and exit status, which the
# driver keeps to itself. The app dies with this wrapper, so a killed driver leaves nothing.
# PREFIX: the command the app is started through (e.g. in a mount namespace of its own); it
# must end by executing the app in its own process, so that the process id stays the app's.
WRAPPER = r'''#!/usr/bin/python3
import ctypes, signal, subprocess, sys
PREFIX = @PREFIX@
app, pid_file, status_file = sys.argv[1:4]
libc = ctypes.CDLL(None, use_errno=True)
child = subprocess.Popen(PREFIX + [app] + sys.argv[4:], preexec_fn=lambda: libc.prctl(1, signal.SIGKILL))
open(pid_file, "w").write(str(child.pid))
signal.signal(signal.SIGTERM, lambda *a: child.terminate())
status = child.wait()
open(status_file, "w").write(str(status))
sys.exit(0)
'''


class Flow:
    """One run of the app on a private display, with helpers that act as the person would."""

    def __init__(self, name, app, shots, home, display):
        self.name, self.app, self.shots, self.home = name, app, Path(shots), Path(home)
        self.display = display
        self.clipboard = x11.Clipboard(display)
        self.env = isolated_env(home, display)
        self.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.files = self.home / "files"
        self.files.mkdir()
        self.opened = self.register_browser()
        self.step = 0
        self.driver = None
        self.driver_proc = None
        self.launch = 0
        self.pid_file = self.status_file = None
        # How the app is started: extra environment and a command prefix, kept for restarts.
        self.app_env = {}
        self.app_prefix = []
        # Run at the end, however the flow ends (e.g. a folder made writable again).
        self.cleanups = []
        self.steps = True

    def register_browser(self):
        """Makes a stand-in the default browser in this home's own XDG folders: it writes
        down each address it is given, so no flow ever reaches a real browser or network."""
        record = self.home / "opened.txt"
        handler = self.home / "browser.sh"
        handler.write_text("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % record)
        handler.chmod(0o755)
        apps = Path(self.env["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "e2e-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=%s %%u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n" % handler)
        (Path(self.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n"
            "x-scheme-handler/http=e2e-browser.desktop\n")
        return record

    # ---- the app under the driver ------------------------------------------------------

    def start(self, env=None, prefix=None):
        """Starts the app; env and prefix (see WRAPPER), when given, hold for later restarts too."""
        if env is not None:
            self.app_env = dict(env)
        if prefix is not None:
            self.app_prefix = list(prefix)
        from selenium import webdriver
        from selenium.webdriver import WebKitGTKOptions
        from selenium.webdriver.remote.remote_connection import RemoteConnection
        RemoteConnection.set_timeout(120)  # no driver command may hang the flow for good
        self.launch += 1
        run = self.home / ("run-%d" % self.launch)
        run.mkdir()
        self.pid_file, self.status_file = run / "pid", run / "status"
        wrapper = run / "app.py"
        wrapper.write_text(WRAPPER.replace("@PREFIX@", json.dumps(self.app_prefix)))
        wrapper.chmod(0o755)
        port = free_port()
        self.driver_log = open(run / "driver.log", "w")
        # The app starts in the home folder, where its dialogs then open first.
        self.driver_proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=dict(self.env, **self.app_env),
                                            cwd=self.home,
                                            stdout=self.driver_log, stderr=subprocess.STDOUT,
                                            preexec_fn=die_with_parent)
        options = WebKitGTKOptions()
        options.binary_location = str(wrapper)
        for arg in (self.app, str(self.pid_file), str(self.status_file), "--automation"):
            options.add_argument(arg)
        options.set_capability("browserName", "vellumet")
        end = time.monotonic() + PATIENCE_S
        while True:
            try:
                self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port, options=options)
                break
            except Exception as e:  # the driver may not listen yet
                if time.monotonic() > end or self.driver_proc.poll() is not None:
                    fail("no WebDriver session: %s" % e)
                time.sleep(0.3)
        self.driver.set_script_timeout(60)
        wait_for("the page", lambda: self.js("return document.readyState") == "complete", timeout=PATIENCE_S)
        wait_for("the version", lambda: self.text("version"), timeout=PATIENCE_S)

    def app_pid(self):
        try:
            return int(self.pid_file.read_text())
        except (AttributeError, OSError, ValueError):
            return None

    def kill_app(self):
        pid = self.app_pid()
        if pid and not self.status_file.exists():  # no status yet: still running
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def stop(self, broken=False):
        """Ends the session and every process it started, whatever state they are in.
        broken: a flow failed, perhaps with a dialog open, which would hold the driver's
        goodbye to the app for good; the app goes first then."""
        if broken:
            self.kill_app()
            self.driver = None  # its goodbye to a dead app may never be answered
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
            # The driver reaps the app's wrapper only while it still runs.
            end = time.monotonic() + 10
            while self.status_file and not self.status_file.exists() and time.monotonic() < end:
                time.sleep(0.1)
        if self.driver_proc is not None:
            self.driver_proc.terminate()
            try:
                self.driver_proc.wait(15)
            except subprocess.TimeoutExpired:
                self.driver_proc.kill()
                self.driver_proc.wait()
            self.driver_log.close()
            self.driver_proc = None
        self.kill_app()

    def tell_what_ended(self):
        """After a failure: whether the app had ended on its own, and the last lines the
        driver and the app wrote."""
        if self.status_file and self.status_file.exists():
            print("the app had ended with status %s" % self.status_file.read_text(), file=sys.stderr)
        log = self.status_file.parent / "driver.log" if self.status_file else None
        if log and log.exists():
            lines = log.read_text(errors="replace").splitlines()[-30:]
            print("last lines of the driver and the app:\n  " + "\n  ".join(lines), file=sys.stderr)

    def restart(self):
        self.stop()
        self.start()

    # ---- what the person sees ----------------------------------------------------------

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def el(self, selector):
        return self.driver.find_element("css selector", selector)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def shown(self, element_id):
        return self.el("#" + element_id).is_displayed()

    def status(self):
        """The status line as (text, class list), or None while it is not visible."""
        if not self.shown("status"):
            return None
        return self.text("status"), self.el("#status").get_attribute("class")

    def wait_status(self, text, kind, timeout=PATIENCE_S):
        wait_for("the status %r" % text, lambda: self.status() == (text, "status " + kind), timeout=timeout)
        print("ok: status reads %r (%s)" % (text, kind))

    def settle(self):
        """A round trip through the host: every answer sent before it has reached the page."""
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__VELLUMET__.invoke('get_version', {}).then(done, done);""")

    def snapshot(self):
        """Everything the page shows that a flow might change."""
        return self.js("""
            const $ = (id) => document.getElementById(id);
            const img = $('preview').querySelector('img');
            return {
                fileInfo: $('fileInfo').style.display, fileName: $('fileName').textContent,
                fileSize: $('fileSize').textContent, preview: img ? [img.src, img.naturalWidth] : null,
                convert: $('convertBtn').disabled, download: [$('downloadBtn').style.display,
                $('downloadBtn').disabled], sizes: $('previewContainer').style.display,
                status: [$('status').textContent, $('status').className]};""")

    def shot(self, step, screen=False, show=None, name=None, align="center"):
        """The page as drawn in the window; with screen, the whole display (dialogs too).
        show: the selector of an element to scroll into view first, as a person would, to
        the view's align ("start", "center", "end").
        name: the file's whole name (without .png) in place of the numbered step's; a flow
        that keeps only named pictures sets steps to False."""
        if not name and not self.steps:
            return
        if self.driver is not None and not screen:
            self.js("""if (arguments[0]) document.querySelector(arguments[0]).scrollIntoView({block: arguments[1]});
                       else window.scrollTo(0, 0);""", show, align)
            # The page has drawn its last change only after two animation frames.
            self.driver.execute_async_script(
                "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
            time.sleep(0.2)
        self.shots.mkdir(parents=True, exist_ok=True)
        if name:
            path = self.shots / (name + ".png")
        else:
            self.step += 1
            path = self.shots / ("%s-%02d-%s.png" % (self.name, self.step, step))
        # Taken from the X server, not through WebDriver: it shows the native dialogs too,
        # and the driver's own screenshot is many times slower under a virtual display.
        x11.screenshot(self.display, "root" if screen else self.window(), path)

    def window(self):
        return wait_for("the Vellumet window", lambda: next(
            iter(xdotool(self.env, "search", "--onlyvisible", "--name", "^Vellumet$").split()), ""),
            timeout=PATIENCE_S)

    def press(self, selector):
        self.el(selector).click()

    # ---- the native dialogs ------------------------------------------------------------

    def find_dialog(self, title):
        def visible():
            ids = xdotool(self.env, "search", "--onlyvisible", "--name", "^%s$" % title).split()
            return ids[0] if ids else ""
        return wait_for("the %s dialog" % title, visible, timeout=PATIENCE_S)

    def dialog_gone(self, wid):
        wait_for("the dialog to close", lambda: not self.dialog_open(wid), timeout=PATIENCE_S)

    def fit(self, wid):
        xdotool(self.env, "windowmove", "--sync", wid, "40", "40")
        xdotool(self.env, "windowsize", "--sync", wid, *map(str, DIALOG_SIZE))
        xdotool(self.env, "windowfocus", "--sync", wid)
        time.sleep(0.3)

    def pixels(self, wid):
        image = x11.grab(self.display, wid)
        return image.tobytes() if image else b""

    def paste_path(self, wid, path, field_opens=True):
        """Pastes path into the dialog's location field, as a person pastes a copied path.
        field_opens: ctrl+L brings up a field that is not yet shown (the open dialog)."""
        # The path goes in only once the field is drawn and has the focus: a key pressed
        # before it goes to the file list's search, which then takes the field's place.
        before = self.pixels(wid) if field_opens else None
        xdotool(self.env, "key", "ctrl+l")
        if field_opens:
            wait_for("the location field", lambda: self.pixels(wid) != before, timeout=PATIENCE_S, step=0.1)
        self.clipboard.set(str(path))
        served = self.clipboard.served()
        xdotool(self.env, "key", "ctrl+a", "ctrl+v")
        # The dialog has the whole path once it has read the clipboard: the keys pressed
        # after this reach it behind the answer.
        wait_for("the dialog to read the pasted path", lambda: self.clipboard.served() > served,
                 timeout=PATIENCE_S, step=0.05)

    def open_file(self, path, step):
        """Presses the select button and picks path in the open dialog.

        Should the dialog answer anything but path, or stay open on an error, the person
        sees it and tries once more; the step fails only when every try went wrong, and
        each retry is printed."""
        for attempt in range(3):
            choices = self.js("return selectionCount")
            self.press("#selectBtn")
            wid = self.find_dialog("Open")
            self.fit(wid)
            self.paste_path(wid, path)
            self.shot(step + "-dialog", screen=True)
            if not self.accept(wid, lambda: not self.dialog_open(wid)):
                xdotool(self.env, "key", "Escape")  # the message about the missing folder
                time.sleep(0.3)
                xdotool(self.env, "key", "Escape")
                self.dialog_gone(wid)
            self.settle()
            # The count tells a new choice of the same file from the earlier one.
            if self.js("return [selectionCount, selectedFile]") == [choices + 1, str(path)]:
                return
            print("retry: the dialog did not answer %s (try %d)" % (path, attempt + 1))
        fail("the open dialog never answered " + str(path))

    def accept(self, wid, answered):
        """Presses Return in the dialog until answered() holds; False if it never does.

        A dialog ignores Return while it is still reading the folder of the pasted path
        (its accept button is greyed meanwhile), which on a busy machine can outlast the
        paste; the person then presses Return once more. The page's focus is dropped
        first, so a Return that arrives after the dialog closed presses nothing there."""
        self.js("if (document.activeElement) document.activeElement.blur()")
        end = time.monotonic() + PATIENCE_S
        while time.monotonic() < end:
            xdotool(self.env, "key", "Return")
            again = time.monotonic() + 10
            while time.monotonic() < again:
                if answered():
                    return True
                time.sleep(0.2)
            if not self.dialog_open(wid):
                return answered()
            print("retry: the dialog did not take Return; pressing it again")
        return False

    def dialog_open(self, wid):
        return wid in xdotool(self.env, "search", "--onlyvisible", "--name", ".*").split()

    def cancel_open(self, step):
        self.press("#selectBtn")
        wid = self.find_dialog("Open")
        self.fit(wid)
        self.shot(step + "-dialog", screen=True)
        xdotool(self.env, "key", "Escape")
        self.dialog_gone(wid)
        self.settle()

    def save_copy(self, path, step, replace=False, button="#downloadBtn"):
        """Presses download (or another button that asks where to save) and saves under
        path, confirming the replacement when asked."""
        self.press(button)
        wid = self.find_dialog("Save")
        self.fit(wid)
        self.paste_path(wid, path, field_opens=False)  # the name field is there from the start
        self.shot(step + "-dialog", screen=True)
        # Any window shown after this is the dialog's question.
        main = set(xdotool(self.env, "search", "--onlyvisible", "--classname", ".").split())

        def question():
            return next((w for w in xdotool(self.env, "search", "--onlyvisible", "--classname", ".").split()
                         if w not in main and xdotool(self.env, "getwindowgeometry", w)), "")
        if not self.accept(wid, (lambda: question()) if replace else (lambda: not self.dialog_open(wid))):
            fail("the save dialog did not take " + str(path))
        if replace:
            ask = wait_for("the question whether to replace the file", question, timeout=PATIENCE_S)
            xdotool(self.env, "windowfocus", "--sync", ask)
            time.sleep(0.3)
            self.shot(step + "-replace", screen=True)
            xdotool(self.env, "key", "alt+r")
        self.dialog_gone(wid)

    def cancel_save(self, step):
        self.press("#downloadBtn")
        wid = self.find_dialog("Save")
        self.fit(wid)
        xdotool(self.env, "key", "Escape")
        self.dialog_gone(wid)
        self.settle()


# ---- fixtures ------------------------------------------------------------------------

def make_png(path, size=(48, 36)):
    """A picture a person can recognise in every preview: a blue card with an orange X."""
    from PIL import Image, ImageDraw
    path.parent.mkdir(parents=True, exist_ok=True)
    img = Image.new("RGBA", size, (40, 90, 200, 255))
    draw = ImageDraw.Draw(img)
    w, h = size
    draw.line((0, 0, w - 1, h - 1), fill=(250, 150, 30, 255), width=max(1, w // 10))
    draw.line((0, h - 1, w - 1, 0), fill=(250, 150, 30, 255), width=max(1, w // 10))
    img.save(path)
    return path


def check_page_texts(f, lang):
    texts = TEXTS[lang]
    seen = {key: f.el("[data-i18n='%s']" % key).text for key in ("title", "selectFile", "description1",
                                                                  "convertBtn", "version")}
    want = {key: texts[key] for key in seen}
    check(seen == want, "the page reads in %s: %s" % (lang, seen))
    active = [b.get_attribute("data-lang") for b in f.driver.find_elements("css selector", ".lang-btn.active")]
    check(active == [lang], "%s is the active language button (%s)" % (lang, active))


def check_icon_file(path):
    data = path.read_bytes()
    check(data[:6] == b"\0\0\1\0\6\0", "%s is an icon file holding six images" % path.name)
    sides = [data[6 + 16 * i] or 256 for i in range(6)]
    check(sides == ICON_SIZES, "its images are %s" % sides)
    return data


def preview_address(path):
    """The page's address of a local file: each segment percent-encoded as encodeURIComponent does."""
    return LOCAL_FILE_PREFIX + "/".join(urllib.parse.quote(part, safe="!*'()") for part in str(path).split("/"))


def entry_pixels(icon):
    """Each size's picture in the icon file as RGBA bytes."""
    from PIL import IcoImagePlugin
    with open(icon, "rb") as fp:
        ico = IcoImagePlugin.IcoFile(fp)
        return {n: ico.getimage((n, n)).convert("RGBA").tobytes() for n in ICON_SIZES}


def differing_pixels(shown, stored):
    """How many pixels differ: a fully transparent pixel has no colour to compare, and a
    partly transparent one may be off by the rounding of premultiplied alpha."""
    wrong = 0
    for i in range(0, min(len(shown), len(stored)), 4):
        a, b = shown[i:i + 4], stored[i:i + 4]
        if a[3] != b[3] or (b[3] == 255 and a != b) or (0 < b[3] < 255 and max(abs(x - y) for x, y in zip(a, b)) > 3):
            wrong += 1
    return wrong + abs(len(shown) - len(stored)) // 4


def check_size_previews(f, icon):
    """The six previews show the icon's own pictures, each the file's image of its size at
    that size; 16, 32 and 48 also enlarged four times."""
    wait_for("the size previews to be decoded", lambda: f.js("""
        const imgs = [...document.querySelectorAll('#iconPreviews .icon-preview img')];
        return imgs.length === 9 && imgs.every((i) => i.complete && i.naturalWidth > 0);"""), timeout=PATIENCE_S)
    previews = f.js("""
        return [...document.querySelectorAll('#iconPreviews .icon-preview')].map((d) => {
            const imgs = [...d.querySelectorAll('img')];
            return [d.querySelector('p').textContent, imgs.map((i) => [i.className, i.getAttribute('width'),
                i.getAttribute('height'), i.naturalWidth, i.naturalHeight]), new Set(imgs.map((i) => i.src)).size];
        });""")
    want = [["%dx%d" % (n, n), [["icon-true", str(n), str(n), n, n]]
             + ([["icon-zoom", str(4 * n), str(4 * n), n, n]] if n <= 48 else []), 1] for n in ICON_SIZES]
    check(previews == want, "six previews 256..16, each of its own size's picture, 48..16 also at 4x%s"
          % ("" if previews == want else ": %s" % previews))
    # What each preview shows, read back from the page, against the file's own images.
    shown = f.js("""
        return [...document.querySelectorAll('#iconPreviews img.icon-true')].map((img) => {
            const canvas = document.createElement('canvas');
            canvas.width = img.naturalWidth;
            canvas.height = img.naturalHeight;
            const g = canvas.getContext('2d');
            g.drawImage(img, 0, 0);
            let data;
            try {
                data = g.getImageData(0, 0, canvas.width, canvas.height).data;
            } catch (error) {
                return 'unreadable: ' + error;
            }
            let text = '';
            for (let i = 0; i < data.length; i += 8192) {
                text += String.fromCharCode.apply(null, data.subarray(i, i + 8192));
            }
            return btoa(text);
        });""")
    stored = entry_pixels(icon)
    wrong = {n: (s if s.startswith("unreadable") else differing_pixels(base64.b64decode(s), stored[n]))
             for n, s in zip(ICON_SIZES, shown)}
    check(len(shown) == 6 and not any(wrong.values()), "each preview shows the picture of its size in %s%s"
          % (icon.name, "" if not any(wrong.values()) else ": pixels off %s" % wrong))
    check(f.shown("previewContainer"), "the sizes box is shown")


def converted_text(icon, lang="en"):
    """The status after a conversion that wrote icon, with its name and folder shown whole."""
    texts = TEXTS[lang]
    return "%s\n%s %s\n%s %s" % (texts["conversionComplete"], texts["iconFileLabel"], icon.name,
                                  texts["folderLabel"], icon.parent)


def wait_converted(f, icon, lang="en"):
    """Waits for the status that names the icon just written and its folder."""
    f.wait_status(converted_text(icon, lang), "success")
    title = f.el("#status").get_attribute("title")
    check(title == str(icon), "the status's tooltip is the icon's whole path (%s)" % title)


def saved_text(copy, lang="en"):
    texts = TEXTS[lang]
    return "%s\n%s %s" % (texts["successDownload"], texts["savedToLabel"], copy)


def page_language(f):
    return f.js("return document.querySelector('.lang-btn.active').getAttribute('data-lang')")


def succeeded(f):
    """Waits for a success status after a conversion, whatever it reads."""
    wait_for("the success status", lambda: (f.status() or ("", ""))[1] == "status success"
             and f.text("status") != TEXTS[page_language(f)]["converting"], timeout=PATIENCE_S)


def failed_status(f):
    wait_for("the error status", lambda: (f.status() or ("", ""))[1] == "status error", timeout=PATIENCE_S)


def check_chosen(f, path, lang="en", previewed=True):
    name = path.name
    if previewed:
        f.wait_status(TEXTS[lang]["selectedFile"] + " " + name, "success")
    else:
        # The flow goes on, and the status says why there is no preview.
        f.wait_status(TEXTS[lang]["selectedFile"] + " " + name + "\n" + TEXTS[lang]["previewFailed"], "error")
    check(f.shown("fileInfo") and f.el("#fileName").text == name and f.el("#fileSize").text == "-",
          "the file box shows %r and \"-\"" % name)
    check(f.el("#convertBtn").is_enabled(), "convert is enabled")
    check(not f.shown("previewContainer"), "the sizes box is hidden")
    check(not f.shown("downloadBtn"), "download is hidden: no icon of this choice exists yet")
    src = f.js("return document.querySelector('#preview img').getAttribute('src')")
    check(src == preview_address(path), "the preview loads " + src)
    state = wait_for("the source preview to load or fail", lambda: f.js("""
        const i = document.querySelector('#preview img');
        return i.complete ? [i.naturalWidth, i.style.display] : null;"""), timeout=PATIENCE_S)
    if previewed:
        check(state[0] > 0 and state[1] != "none", "the source preview is drawn (%d px wide)" % state[0])
    else:
        check(state == [0, "none"], "the source preview hides itself: %s" % state)


def convert(f):
    """Presses convert and waits for the conversion's answer."""
    before = f.text("status")
    f.press("#convertBtn")
    busy = TEXTS[page_language(f)]["converting"]
    wait_for("the conversion to end", lambda: (f.status() or ("", ""))[0] not in (before, busy), timeout=120)


# ---- a folder that refuses the app's writes -----------------------------------------

# The exit status for a flow this machine cannot run (ctest's SKIP_RETURN_CODE for them).
SKIP = 77

# Run by the app's command prefix in a mount namespace of its own: the folder becomes a
# read-only mount there, then the app replaces the shell in the same process.
READ_ONLY_BIND = 'mount --bind -o ro "$1" "$1" && shift && exec "$@"'


def skip(message):
    print("SKIP: " + message, file=sys.stderr)
    sys.exit(SKIP)


def refusal(prefix, folder):
    """What a process started through prefix is told when it creates a file in folder:
    the shell's message when refused, None when the file was made or the prefix itself
    did not run."""
    probe = folder / ".e2e-probe"
    script = 'if true > "$1/.e2e-probe"; then echo written; else echo refused; fi'
    try:
        r = subprocess.run(prefix + ["/bin/sh", "-c", script, "probe", str(folder)],
                           capture_output=True, text=True, timeout=PATIENCE_S)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if probe.exists():
        probe.unlink()
    if r.stdout.strip() != "refused":
        return None
    return r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "refused"


def read_only_folder(f, folder):
    """Makes folder refuse new files to the app; answers how, and the app's command prefix.

    chmod 0555 is what a person meets in a protected folder, yet a process with root's
    privileges writes there all the same (as the flows do in CI). Then the folder is a
    read-only mount for the app alone, as read-only media or a share are, in a mount
    namespace of the app's own (as root, or as root of a user namespace); where neither
    may be made, the app is started without the capabilities that override permissions,
    so that chmod holds for it as for anyone. A machine allowing none of these skips the
    flow: it cannot show what the flow checks."""
    folder.chmod(0o555)
    f.cleanups.append(lambda: folder.chmod(0o755))
    ways = [("the folder's permissions (0555)", [])]
    if shutil.which("unshare"):
        bind = ["/bin/sh", "-c", READ_ONLY_BIND, "read-only", str(folder)]
        ways.append(("a read-only mount in the app's own mount namespace", ["unshare", "--mount", "--"] + bind))
        ways.append(("a read-only mount in the app's own user and mount namespaces",
                     ["unshare", "--user", "--map-root-user", "--mount", "--"] + bind))
    if shutil.which("setpriv"):
        ways.append(("the folder's permissions (0555), the app started without the capabilities that override them",
                     ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"]))
    for how, prefix in ways:
        said = refusal(prefix, folder)
        if said:
            print("ok: %s refuses a new file in %s to the app: %s" % (how, folder.name, said))
            return how, prefix
        print("note: %s does not refuse a new file there on this machine" % how)
    skip("no way to make a folder refuse the app's writes here (uid %d): a read-only mount needs a mount "
         "namespace, chmod needs a process without root's capabilities" % os.getuid())


# ---- colours on the screen -----------------------------------------------------------

def luminance(rgb):
    """Relative luminance of an sRGB colour, as contrast guidelines define it."""
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def css_colour(text):
    """(r, g, b, alpha) of a computed colour, "rgb(...)" or "rgba(...)"."""
    inner = text[text.index("(") + 1:text.rindex(")")].replace("/", " ").replace(",", " ").split()
    r, g, b = (round(float(v)) for v in inner[:3])
    alpha = float(inner[3]) if len(inner) > 3 else 1.0
    return r, g, b, alpha


def over(colour, background):
    """colour (with its alpha) drawn over an opaque background."""
    r, g, b, a = colour
    return tuple(round(a * c + (1 - a) * bg) for c, bg in zip((r, g, b), background))


def in_view(f, element):
    """Scrolls element to the middle of the view, waits for the page to draw that, and
    answers its box in the view (left, top, right, bottom in CSS pixels) and the window's pixels."""
    box = f.js("""arguments[0].scrollIntoView({block: 'center', inline: 'center'});
                  const r = arguments[0].getBoundingClientRect();
                  return [r.left, r.top, r.right, r.bottom];""", element)
    f.driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    image = x11.grab(f.display, f.window())
    return box, image


def check_view_is_window(f):
    """Page coordinates are the window's own pixels: no offset, no scaling."""
    image = x11.grab(f.display, f.window())
    view = f.js("return [window.innerWidth, window.innerHeight, window.devicePixelRatio]")
    check(list(image.size) == view[:2] and view[2] == 1,
          "the page fills the window at scale 1 (window %s, view %s)" % (list(image.size), view))


def colour_box(image, box, colour, margin=3):
    """The pixels of exactly colour in box widened by margin: (count, (width, height) of
    their bounding box, its top-left corner)."""
    left, top = max(0, int(box[0]) - margin), max(0, int(box[1]) - margin)
    right, bottom = min(image.size[0], int(box[2] + 0.999) + margin), min(image.size[1], int(box[3] + 0.999) + margin)
    if right <= left or bottom <= top:
        return 0, (0, 0), None
    region = image.crop((left, top, right, bottom))
    width = right - left
    hits = [i for i, p in enumerate(region.getdata()) if p == colour]
    if not hits:
        return 0, (0, 0), None
    xs, ys = [i % width for i in hits], [i // width for i in hits]
    return len(hits), (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1), (left + min(xs), top + min(ys))


def measured(f, element, colour):
    """colour_box of element once two pictures of it in a row agree: the first picture
    after a scroll may still show the page before it."""
    last = None
    end = time.monotonic() + PATIENCE_S
    while time.monotonic() < end:
        box, image = in_view(f, element)
        seen = (colour_box(image, box, colour), [round(v, 2) for v in box])
        if seen == last:
            return seen
        last = seen
    fail("the drawing of an element never settled: %s" % (last,))


def text_on_background(f, element):
    """(text colour, background, font size in px, bold, off) of an element as drawn: the
    text colour the page gives it, the background the most common pixel of its box on the
    screen, and off how far the pixel there nearest to the text colour is from it (the
    largest channel difference; 0 when some pixel of the text has exactly its colour)."""
    box, image = in_view(f, element)
    style = f.js("""const s = getComputedStyle(arguments[0]);
                    return [s.color, parseFloat(s.fontSize), parseInt(s.fontWeight, 10)];""", element)
    region = image.crop((max(0, int(box[0])), max(0, int(box[1])),
                         min(image.size[0], int(box[2] + 0.999)), min(image.size[1], int(box[3] + 0.999))))
    colours = region.getcolors(region.size[0] * region.size[1])
    background = max(colours)[1]
    text = over(css_colour(style[0]), background)
    near = min(max(abs(a - b) for a, b in zip(c, text)) for _, c in colours)
    return text, background, style[1], style[2] >= 700, near


# ---- the flows -----------------------------------------------------------------------

def flow_start(f):
    f.shot("start")
    check_page_texts(f, "en")
    check(f.text("version") == SHOWN_VERSION, "the version reads " + SHOWN_VERSION)
    check(not f.el("#convertBtn").is_enabled(), "convert is disabled")
    hidden = {i: f.shown(i) for i in ("fileInfo", "downloadBtn", "previewContainer", "status")}
    check(not any(hidden.values()), "nothing else is shown: %s" % hidden)


def flow_choose(f):
    source = make_png(f.files / "photo.png")
    f.open_file(source, "open")
    check_chosen(f, source)
    f.shot("chosen", show="#status")
    before = f.snapshot()
    f.cancel_open("cancel")
    check(f.snapshot() == before, "cancelling the open dialog changes nothing")
    f.shot("cancelled", show="#status")


def flow_convert(f):
    source = make_png(f.files / "photo.png")
    f.open_file(source, "open")
    check_chosen(f, source)
    convert(f)
    icon = f.files / "photo.ico"
    wait_converted(f, icon)
    check_icon_file(icon)
    check_size_previews(f, icon)
    check(f.shown("downloadBtn") and f.el("#downloadBtn").is_enabled()
          and f.el("#downloadBtn").text == TEXTS["en"]["downloadBtn"], "download is shown and enabled")
    check(not f.el("#convertBtn").is_enabled(), "convert stays disabled")
    f.shot("converted", show="#status")
    f.shot("sizes", show="#iconPreviews")

    # The first name is taken now: the same source again gets the next free name, and
    # the status says which.
    f.open_file(source, "open-again")
    check_chosen(f, source)
    convert(f)
    second = f.files / "photo_(1).ico"
    wait_converted(f, second)
    check_icon_file(second)
    check_size_previews(f, second)
    check(icon.read_bytes() == second.read_bytes(), "the first icon is left as it was")
    f.shot("sizes-again", show="#iconPreviews")


def flow_save(f):
    source = make_png(f.files / "photo.png")
    f.open_file(source, "open")
    convert(f)
    icon = f.files / "photo.ico"
    wait_converted(f, icon)
    data = check_icon_file(icon)

    out = f.home / "saved"
    out.mkdir()
    before = f.snapshot()
    f.cancel_save("cancel")
    check(f.snapshot() == before and not any(out.iterdir()), "cancelling the save dialog changes nothing")

    copy = out / "copy.ico"
    f.save_copy(copy, "save-new")
    f.wait_status(saved_text(copy), "success")
    check(copy.read_bytes() == data, "the copy at %s is byte-identical to the icon" % copy)
    f.shot("saved", show="#status")

    existing = out / "existing.ico"
    existing.write_bytes(b"an older file that the person chose to replace")
    f.js("document.getElementById('status').className = 'status'")  # forget the last status
    f.save_copy(existing, "save-over", replace=True)
    f.wait_status(saved_text(existing), "success")
    check(existing.read_bytes() == data, "the existing file is replaced by the icon's bytes")
    check(sorted(p.name for p in out.iterdir()) == ["copy.ico", "existing.ico"], "no other file is written")
    check(f.el("#downloadBtn").is_enabled(), "download stays enabled for more copies")
    f.shot("replaced", show="#status")

    # The page's default name has no folder; the dialog starts in the folder of the icon
    # just made, not in the folder the app was started in (the home).
    f.js("document.getElementById('status').className = 'status'")
    f.save_copy("named.ico", "save-name-only")
    named = f.files / "named.ico"
    f.wait_status(saved_text(named), "success")
    check(named.is_file() and named.read_bytes() == data and not (f.home / "named.ico").exists(),
          "a bare name is saved beside the icon, in %s" % f.files)


def flow_failure(f):
    damaged = f.files / "damaged.png"
    damaged.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDX" + bytes(range(64)))
    f.open_file(damaged, "open")
    check_chosen(f, damaged, previewed=False)
    convert(f)
    # The page's prefix and its words for the step that failed, then the engine's own detail.
    f.wait_status(TEXTS["en"]["errorConversion"] + " " + TEXTS["en"]["stepLoad"] + " Format error decoding Png: "
                  "missing IHDR chunk", "error")
    check(f.el("#convertBtn").is_enabled(), "convert is enabled again")
    check(not f.shown("downloadBtn") and not f.shown("previewContainer"), "no download and no sizes")
    check(sorted(p.name for p in f.files.iterdir()) == ["damaged.png"], "no icon file is left behind")
    f.shot("failed", show="#status")
    # Another language says the same failure in its words: it stays an error.
    f.press(".lang-btn[data-lang='ja']")
    f.wait_status(TEXTS["ja"]["errorConversion"] + " " + TEXTS["ja"]["stepLoad"] + " Format error decoding Png: "
                  "missing IHDR chunk", "error")
    f.shot("failed-japanese", show="#status")


def flow_language(f):
    f.press(".lang-btn[data-lang='ko']")
    check_page_texts(f, "ko")
    f.shot("korean")
    f.restart()
    check_page_texts(f, "ko")
    check(f.el("#version").text == SHOWN_VERSION, "the version line stays " + SHOWN_VERSION)
    f.shot("korean-after-restart")

    # With a file chosen, the status follows the language as well.
    source = make_png(f.files / "사진.png")
    f.open_file(source, "open")
    check_chosen(f, source, lang="ko")
    f.press(".lang-btn[data-lang='ja']")
    check_page_texts(f, "ja")
    f.wait_status(TEXTS["ja"]["selectedFile"] + " 사진.png", "success")
    f.shot("japanese", show="#status")
    f.restart()
    check_page_texts(f, "ja")
    f.shot("japanese-after-restart")


def flow_paths(f):
    spaced = make_png(f.files / "ünïcode 폴더" / "my café 写真.png")
    f.open_file(spaced, "open-spaced")
    check_chosen(f, spaced)
    f.shot("spaced-chosen")
    convert(f)
    icon = spaced.with_suffix(".ico")
    wait_converted(f, icon)
    check_icon_file(icon)
    check_size_previews(f, icon)
    f.shot("spaced-converted", show="#iconPreviews")

    hashed = make_png(f.files / "shot#1.png")
    f.open_file(hashed, "open-hash")
    check_chosen(f, hashed)
    f.shot("hash-chosen")
    convert(f)
    wait_converted(f, f.files / "shot#1.ico")
    check_icon_file(f.files / "shot#1.ico")
    check_size_previews(f, f.files / "shot#1.ico")
    f.shot("hash-converted", show="#iconPreviews")


def flow_link(f):
    record = f.opened
    before = f.snapshot()
    url = f.driver.current_url
    opened = []
    for link in f.driver.find_elements("css selector", ".external-link"):
        address = link.get_attribute("data-url")
        link.click()
        opened.append(address)
        wait_for("the browser to be given " + address,
                 lambda: record.exists() and record.read_text().splitlines() == opened, timeout=PATIENCE_S)
        print("ok: the default browser was given " + address)
    check(opened == ["https://github.com/", "https://opensource.org/license/mit"], "both footer links: %s" % opened)
    check(f.driver.current_url == url and f.snapshot() == before, "the page itself stays as it was")
    f.shot("links")


def flow_close(f):
    source = make_png(f.files / "photo.png")
    f.open_file(source, "open")
    convert(f)
    wait_converted(f, f.files / "photo.ico")
    f.shot("before-close", show="#iconPreviews")
    send_close(f.display, f.window())
    wait_for("the program to end", lambda: f.status_file.exists(), timeout=PATIENCE_S)
    status = f.status_file.read_text()
    check(status == "0", "closing the window ends the program with status 0 (got %s)" % status)


def flow_readonly(f):
    locked = f.files / "locked"
    source = make_png(locked / "badge.png")
    how, prefix = read_only_folder(f, locked)
    f.start(prefix=prefix)
    f.open_file(source, "open")
    check_chosen(f, source)
    convert(f)
    failed_status(f)
    text, en = f.text("status"), TEXTS["en"]
    check(text.startswith(en["errorConversion"] + " " + en["stepCreate"] + " ") and text.endswith("\n" + en["causeNotWritable"]),
          "the status says the folder refuses the icon (%s): %r" % (how, text))
    check(f.shown("saveElsewhereBtn") and f.el("#saveElsewhereBtn").is_enabled()
          and f.el("#saveElsewhereBtn").text == en["saveElsewhere"], "the page offers to save the icon elsewhere")
    check(not f.shown("previewContainer") and not f.shown("downloadBtn"), "no sizes and no download")
    check(sorted(p.name for p in locked.iterdir()) == ["badge.png"], "nothing is written in the folder")
    f.shot("refused", show="#saveElsewhereBtn")

    elsewhere = f.home / "elsewhere"
    elsewhere.mkdir()
    target = elsewhere / "badge for the web.ico"
    f.save_copy(target, "save-elsewhere", button="#saveElsewhereBtn")
    wait_converted(f, target)
    check_icon_file(target)
    check(sorted(p.name for p in elsewhere.iterdir()) == [target.name], "the icon is exactly at the chosen path")
    check(sorted(p.name for p in locked.iterdir()) == ["badge.png"], "still nothing in the read-only folder")
    check_size_previews(f, target)
    check(f.shown("downloadBtn") and f.el("#downloadBtn").is_enabled(), "download is shown and enabled")
    check(not f.shown("saveElsewhereBtn"), "the offer is gone")
    f.shot("saved-elsewhere", show="#status")


flow_readonly.starts_itself = True

# A colour that nothing else on the page is drawn in: counted on the screen, its pixels
# are the drawn picture and nothing else.
MARK = (255, 0, 255)


def flow_sizes(f):
    from PIL import Image, IcoImagePlugin
    source = f.files / "mark.png"
    Image.new("RGBA", (256, 256), MARK + (255,)).save(source)
    f.open_file(source, "open")
    check_chosen(f, source)
    convert(f)
    icon = f.files / "mark.ico"
    wait_converted(f, icon)
    check_icon_file(icon)
    with open(icon, "rb") as fp:
        ico = IcoImagePlugin.IcoFile(fp)
        plain = {n: ico.getimage((n, n)).convert("RGBA").getcolors() for n in ICON_SIZES}
    check(all(c == [(n * n, MARK + (255,))] for n, c in plain.items()), "every size of the icon is the colour alone")
    check_size_previews(f, icon)
    check_view_is_window(f)
    f.shot("sizes", show="#iconPreviews")

    cards = f.driver.find_elements("css selector", "#iconPreviews .icon-preview")
    check(len(cards) == len(ICON_SIZES), "six size previews")
    results = []
    for n, card in zip(ICON_SIZES, cards):
        views = [("true size", card.find_elements("css selector", "img.icon-true"), 1)]
        if n <= 48:
            views.append(("enlarged", card.find_elements("css selector", "img.icon-zoom"), 4))
        for what, found, factor in views:
            side = n * factor
            if len(found) != 1:
                results.append("%d: %d %s view(s)" % (n, len(found), what))
                continue
            (count, size, corner), box = measured(f, found[0], MARK)
            ok = count == side * side and size == (side, side)
            print("%s: %dx%d %s: %d pixels in a %dx%d box at %s (element at %s)"
                  % ("ok" if ok else "wrong", n, n, what, count, size[0], size[1], corner, box))
            if not ok:
                results.append("%dx%d %s: %d pixels in %dx%d, not %dx%d" % (n, n, what, count, *size, side, side))
    check(not results, "each size is drawn at exactly its pixels, the enlarged views at 4x%s"
          % ("" if not results else ": " + "; ".join(results)))


# Texts a person reads before and after a conversion, each to meet 4.5:1 against what it
# is drawn on, or 3:1 when large (24 px, or 18.66 px bold). The convert button is sampled
# while it is enabled: a disabled control is exempt.
TEXTS_CHOSEN = ["h1", ".version", ".lang-btn:not(.active)", "[data-i18n='description1']", ".file-hint",
                ".file-info strong", "#fileName", "#status", "#convertBtn", "label:has(#keepAspect)",
                ".footer .license", ".footer .external-link"]
TEXTS_CONVERTED = ["#status", "#downloadBtn", "[data-i18n='generatedSizes']", ".icon-preview p"]


def unreadable(f, selectors):
    """Of the texts selected, those drawn below the contrast they need, or not drawn in
    their own colour, each with what was measured."""
    poor = []
    for selector in selectors:
        found = [e for e in f.driver.find_elements("css selector", selector) if e.is_displayed()]
        if not found:
            poor.append("%s is not shown" % selector)
            continue
        text, background, size, bold, near = text_on_background(f, found[0])
        need = 3.0 if size >= 24 or (bold and size >= 18.66) else 4.5
        ratio = contrast(text, background)
        print("%s: #%02x%02x%02x on #%02x%02x%02x, %.2f:1 (needs %.1f:1), drawn within %d"
              % ((selector,) + text + background + (ratio, need, near)))
        if ratio < need:
            poor.append("%s %.2f:1" % (selector, ratio))
        elif near > 24:
            poor.append("%s is not drawn in its colour (nearest pixel %d off)" % (selector, near))
    return poor


def flow_dark(f):
    f.start(env={"GTK_THEME": "Adwaita:dark"})
    check(f.js("return matchMedia('(prefers-color-scheme: dark)').matches"), "the page is told the theme is dark")
    source = make_png(f.files / "photo.png")
    f.open_file(source, "open")
    check_chosen(f, source)
    check_view_is_window(f)
    f.shot("chosen", show="#status")

    card = f.el(".container")
    box, image = in_view(f, card)
    left, top, right, bottom = box
    # Inside the card's padding, clear of its rounded corners and of every text.
    points = [(int(x), int(top + (bottom - top) * k)) for x in (left + 10, right - 10) for k in (0.3, 0.5, 0.7)]
    points = [(x, y) for x, y in points if 0 <= x < image.size[0] and 0 <= y < image.size[1]]
    samples = {p: image.getpixel(p) for p in points}
    check(points and all(luminance(c) < 0.1 for c in samples.values()),
          "the card is dark: %s" % {"%d,%d" % p: "#%02x%02x%02x" % c for p, c in samples.items()})

    poor = unreadable(f, TEXTS_CHOSEN)
    convert(f)
    wait_converted(f, f.files / "photo.ico")
    f.shot("converted", show="#status")
    poor += unreadable(f, TEXTS_CONVERTED)
    check(not poor, "every sampled text is readable on the dark page%s" % ("" if not poor else ": " + "; ".join(poor)))


flow_dark.starts_itself = True


def fitted(n, width, height):
    """The box a width x height picture takes in an n x n icon image with its proportions
    kept: (left, top, width, height)."""
    if width >= height:
        w, h = n, max(1, (2 * n * height + width) // (2 * width))
    else:
        w, h = max(1, (2 * n * width + height) // (2 * height)), n
    return (n - w) // 2, (n - h) // 2, w, h


def opaque_boxes(icon):
    """Each size of the icon as the box of its fully opaque pixels, when every other pixel
    is fully transparent; otherwise what is wrong."""
    from PIL import IcoImagePlugin
    found = {}
    with open(icon, "rb") as fp:
        ico = IcoImagePlugin.IcoFile(fp)
        for n in ICON_SIZES:
            image = ico.getimage((n, n)).convert("RGBA")
            alpha = image.getchannel("A")
            if image.size != (n, n) or set(alpha.getdata()) - {0, 255}:
                found[n] = "%s, alphas %s" % (image.size, sorted(set(alpha.getdata()))[:8])
                continue
            left, top, right, bottom = alpha.getbbox() or (0, 0, 0, 0)
            solid = alpha.crop((left, top, right, bottom)).getextrema() == (255, 255)
            found[n] = (left, top, right - left, bottom - top) if solid else "holes in %s" % ((left, top, right, bottom),)
    return found


def set_keep_aspect(f, on):
    if f.el("#keepAspect").is_selected() != on:
        f.press("#keepAspect")
    wait_for("the switch to be %s" % ("on" if on else "off"), lambda: f.el("#keepAspect").is_selected() == on,
             timeout=PATIENCE_S)
    stored = f.js("return localStorage.getItem('keepProportions')")
    check(stored == ("true" if on else "false"), "the switch is %s and stored as %r" % ("on" if on else "off", stored))


def flow_proportions(f):
    wide = make_png(f.files / "banner.png", size=(200, 100))
    check(not f.el("#keepAspect").is_selected(), "keep proportions is off at first")
    f.open_file(wide, "open")
    convert(f)
    wait_converted(f, f.files / "banner.ico")
    stretched = opaque_boxes(f.files / "banner.ico")
    check(stretched == {n: (0, 0, n, n) for n in ICON_SIZES}, "switched off, every size is filled: %s" % stretched)

    set_keep_aspect(f, True)
    f.shot("switched-on", show="#keepAspect")
    f.open_file(wide, "open-again")
    convert(f)
    icon = f.files / "banner_(1).ico"
    wait_converted(f, icon)
    check_icon_file(icon)
    kept = opaque_boxes(icon)
    check(kept[256] == (0, 64, 256, 128), "256: rows 0..63 and 192..255 transparent, 64..191 opaque (%s)" % (kept[256],))
    want = {n: fitted(n, 200, 100) for n in ICON_SIZES}
    check(kept == want, "every size keeps the proportions, centred: %s" % kept)
    check_size_previews(f, icon)
    # Where the icon is transparent, the preview shows a light checkerboard through it.
    box, image = in_view(f, f.el("#iconPreviews img.icon-true"))
    # A pixel inside the edges: the box's fractional position is drawn rounded either way.
    left, top = round(box[0]), round(box[1])
    bands = {rows: image.crop((left + 1, top + rows[0] + 1, left + 255, top + rows[1] - 1)).getcolors(256 * 64)
             for rows in ((0, 64), (192, 256))}
    light = {rows: sorted("#%02x%02x%02x" % c for _, c in colours) if colours else None
             for rows, colours in bands.items()}
    check(all(colours and 2 <= len(colours) <= 4 and all(luminance(c) > 0.6 for _, c in colours)
              for colours in bands.values()), "the transparent rows show a light checkerboard: %s" % light)
    f.shot("converted", show="#iconPreviews")

    f.restart()
    check(f.el("#keepAspect").is_selected(), "the switch is still on after a restart")
    tall = make_png(f.files / "tower.png", size=(60, 150))
    f.open_file(tall, "open-tall")
    convert(f)
    wait_converted(f, f.files / "tower.ico")
    kept = opaque_boxes(f.files / "tower.ico")
    want = {n: fitted(n, 60, 150) for n in ICON_SIZES}
    check(kept == want, "after the restart a tall picture keeps its proportions too: %s" % kept)
    f.shot("tall-converted", show="#iconPreviews")


def flow_shots(f):
    """The screenshot set: the page as a person meets it, one picture per state, each
    named for what it shows, in the folder given."""
    def keep(name, show="#status", align="end"):
        f.shot(name, show=show, name=name, align=align)
        print("ok: %s.png" % name)

    f.steps = False
    f.start()
    photo = make_png(f.files / "photo.png", size=(96, 96))
    f.open_file(photo, "open")
    convert(f)
    succeeded(f)
    keep("light-en")
    for lang in ("ja", "ko"):
        f.press(".lang-btn[data-lang='%s']" % lang)
        check_page_texts(f, lang)
        keep("light-" + lang)
    f.press(".lang-btn[data-lang='en']")
    check_page_texts(f, "en")

    # A JPEG named .png: the page says what the file really is.
    from PIL import Image
    disguised = f.files / "holiday.png"
    Image.new("RGB", (64, 48), (200, 120, 40)).save(disguised, "JPEG")
    f.open_file(disguised, "open-disguised")
    convert(f)
    failed_status(f)
    mismatch = TEXTS["en"]["causeFormatMismatch"].replace("{format}", "JPEG").replace("{extension}", ".png")
    check(f.text("status").endswith("\n" + mismatch), "the status says what the file really is: %r" % f.text("status"))
    keep("failure")

    stem = "".join("QuarterlyReportFinalVersionApproved"[i % 35] for i in range(116))
    long_name = make_png(f.files / (stem + ".png"))
    check(len(long_name.name) == 120, "a 120-character name without spaces")
    f.open_file(long_name, "open-long")
    convert(f)
    succeeded(f)
    width = f.js("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
    check(width[0] <= width[1], "the long name gives the page no horizontal scrolling (%d of %d px)" % tuple(width))
    keep("long-name")

    set_keep_aspect(f, True)
    wide = make_png(f.files / "banner.png", size=(200, 100))
    f.open_file(wide, "open-wide")
    convert(f)
    succeeded(f)
    keep("proportions", show="label:has(#keepAspect)", align="start")  # the switch on, and the sizes it made
    set_keep_aspect(f, False)

    f.stop()
    f.start(env={"GTK_THEME": "Adwaita:dark"})
    f.open_file(photo, "open-dark")
    convert(f)
    succeeded(f)
    keep("dark")

    f.stop()
    locked = f.files / "locked"
    badge = make_png(locked / "badge.png")
    _, prefix = read_only_folder(f, locked)
    f.start(env={}, prefix=prefix)
    f.open_file(badge, "open-locked")
    convert(f)
    wait_for("the offer to save elsewhere", lambda: f.shown("saveElsewhereBtn"), timeout=PATIENCE_S)
    keep("readonly", show="#saveElsewhereBtn")  # the failure above it, and the way on


flow_shots.starts_itself = True


FLOWS = {"start": flow_start, "choose": flow_choose, "convert": flow_convert, "save": flow_save,
         "failure": flow_failure, "language": flow_language, "paths": flow_paths, "link": flow_link,
         "close": flow_close, "readonly": flow_readonly, "sizes": flow_sizes, "dark": flow_dark,
         "proportions": flow_proportions, "shots": flow_shots}


def failed(f):
    try:
        f.shot("failure", screen=True, name=f.name + "-failure")
    except Exception:
        pass
    f.stop(broken=True)
    f.tell_what_ended()


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in FLOWS:
        fail(__doc__ + "\nflows: " + " ".join(FLOWS))
    name, app, shots = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    for tool in ("Xvfb", "xdotool", "WebKitWebDriver"):
        if not shutil.which(tool):
            fail(tool + " is missing: run scripts/setup.sh")
    for old in Path(shots).glob(name + "-*.png"):
        old.unlink()
    started = time.monotonic()
    with PrivateHome("vellumet-e2e-") as home, VirtualDisplay() as xvfb:
        f = Flow(name, app, shots, home, xvfb.display)
        flow = FLOWS[name]
        try:
            # A flow that starts the app its own way (another theme, a command prefix) does so itself.
            if not getattr(flow, "starts_itself", False):
                f.start()
            flow(f)
        except SystemExit as e:
            if e.code == SKIP:
                f.stop(broken=True)
                raise
            failed(f)
            raise
        except BaseException:
            failed(f)
            raise
        finally:
            f.clipboard.close()
            for cleanup in f.cleanups:
                cleanup()
        f.stop()
    print("flow %s passed in %.1f s" % (name, time.monotonic() - started))


if __name__ == "__main__":
    main()
