#!/usr/bin/python3
"""Checks the Windows packages: what the installer's tables say, what the zip holds,
and what installing, reinstalling, upgrading, downgrading and removing do under wine.

  package_test.py

Builds the packages with scripts/windows/package.sh (the programs must be built, as
scripts/windows/test.sh does first), and a second installer one version higher from
copies of the programs whose version blocks say so. Everything runs in one fresh wine
prefix, build/windows/package-test-prefix, made for the run and removed after it
passes (kept for a look when it fails).
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import shell_link  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
WIN = ROOT / "build/windows"
PREFIX = WIN / "package-test-prefix"
PICTURE = ROOT / "tests/data/corpus/png/basn6a08.png"
ICON = ROOT / "native/icons/icon.ico"
INSTALLED = ["LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "vellumet-convert.exe", "vellumet.exe"]
# The user's own PATH before the install: the installer must append to it and give it
# back as it was.
USER_PATH = r"C:\Users\Public\Tools"
# msiexec's exit codes; wine hands a Windows exit code on to Linux in eight bits.
ERROR_INSTALL_FAILURE = 1603

failures = []
START = time.monotonic()


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


def exit_code_is(code, expected):
    return code in (expected, expected & 0xFF)


# --- the packages -------------------------------------------------------------------

def identity():
    header = (WIN / "generated/identity/vellumet/identity.h").read_text()
    return dict(re.findall(r'^#define VELLUMET_(\w+) "([^"]*)"$', header, re.M))


def file_version(data):
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def with_file_version(data, version):
    """The executable with its version block's fixed file and product versions set:
    how a later build of the programs differs from this one."""
    data = bytearray(data)
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = (version[0] << 16) | version[1], (version[2] << 16) | version[3]
    struct.pack_into("<IIII", data, at + 8, ms, ls, ms, ls)
    return bytes(data)


def table(msi, name):
    """The rows of one table, each a list of its columns (msiinfo's export)."""
    # In a folder of its own: the export writes binary columns (the icons) as files there.
    with tempfile.TemporaryDirectory() as here:
        r = run("msiinfo", "export", Path(msi).resolve(), name, cwd=here)
    if r.returncode != 0:
        return None
    return [line.split("\t") for line in r.stdout.splitlines()[3:]]


def extract(msi, into):
    r = run("msiextract", "-C", into, msi)
    if r.returncode != 0:
        raise RuntimeError("msiextract failed: " + r.stderr)
    return {p.name: p.read_bytes() for p in Path(into).rglob("*") if p.is_file()}


def check_tables(msi, ident, version):
    props = dict((row[0], row[1]) for row in table(msi, "Property"))
    check(props.get("ProductVersion") == version, "the installer's version is the build's, %s" % version)
    check(props.get("ProductName") == ident["PRODUCT_NAME"] and props.get("Manufacturer") == ident["AUTHORS"],
          "product name and publisher come from the build: %s, %s" % (props.get("ProductName"), props.get("Manufacturer")))
    check(props.get("ARPPRODUCTICON") == "vellumet.ico" and
          any(row[0] == "vellumet.ico" for row in table(msi, "Icon")),
          "the installed-programs icon is the Icon table's program icon")
    size = int(props.get("ARPSIZE", "0"))
    check(size > 1000, "ARPSIZE gives the installed size: %d KiB" % size)

    # Per user: no ALLUSERS, the summary says no elevation, and nothing outside the
    # user's profile and hive.
    check("ALLUSERS" not in props, "no ALLUSERS property, so the install is the user's own")
    summary = run("msiinfo", "suminfo", msi).stdout
    words = re.search(r"^Source: (\d+)", summary, re.M)
    check(words is not None and int(words[1]) & 8, "the summary marks the package as needing no elevation: %s"
          % (words[0] if words else summary))
    check(re.search(r"^Template: x64;1033$", summary, re.M) is not None, "a 64-bit package")
    dirs = {row[0]: row[1] for row in table(msi, "Directory")}
    roots = set()
    for d in dirs:
        while dirs.get(d) and dirs[d] != "TARGETDIR":
            d = dirs[d]
        roots.add(d)
    check(roots == {"TARGETDIR", "LocalAppDataFolder", "ProgramMenuFolder"},
          "every folder is under the user's local application data or Programs menu: %s" % sorted(roots))
    # Windows leaves a per-user folder behind unless a row removes it (wine removes
    # empty ones anyway, so only the table shows this).
    own = sorted(d for d, parent in dirs.items() if parent and parent != "TARGETDIR")
    removed = sorted(row[3] for row in table(msi, "RemoveFile") or [] if row[2] == "" and row[4] in ("2", "3"))
    check(own and removed == own, "every folder the package makes is removed on uninstall: %s, %s" % (own, removed))
    registry = table(msi, "Registry")
    check(registry and all(row[1] == "1" for row in registry), "every registry row is under HKEY_CURRENT_USER")
    env = table(msi, "Environment")
    check(env == [["UserPath", "=-PATH", "[~];[INSTALLDIR]", "Program"]],
          "the user's PATH gets the program folder appended, and loses it on removal: %s" % env)
    check(not any("*" in re.match(r"[=+!*-]*", row[1])[0] for row in env or []),
          "the PATH entry is the user's, not the system's")
    components = table(msi, "Component")
    check(components and all(int(row[3]) & 4 for row in components),
          "every component's key path is a registry value (the profile may roam)")

    aumid = table(msi, "MsiShortcutProperty")
    check(aumid == [["AppUserModelId", "AppShortcut", "System.AppUserModel.ID", ident["APP_ID"]]],
          "the shortcut carries the App User Model ID %s: %s" % (ident["APP_ID"], aumid))
    shortcuts = table(msi, "Shortcut")
    check(len(shortcuts) == 1 and shortcuts[0][0] == "AppShortcut" and shortcuts[0][1] == "ProgramMenuFolder"
          and shortcuts[0][4] == "[INSTALLDIR]vellumet.exe" and shortcuts[0][8] == "vellumet.ico",
          "one shortcut in the Programs menu, to the app, with its icon")

    sequence = {row[0]: int(row[2]) for row in table(msi, "InstallExecuteSequence")}
    order = ["FindRelatedProducts", "LaunchConditions", "InstallValidate", "RemoveExistingProducts",
             "InstallInitialize", "RemoveEnvironmentStrings", "RemoveFiles", "InstallFiles",
             "WriteRegistryValues", "WriteEnvironmentStrings", "InstallFinalize"]
    check(all(a in sequence for a in order) and [sequence[a] for a in order] == sorted(sequence[a] for a in order),
          "the actions run in the standard order, the old version removed before the new one installs")

    upgrade = table(msi, "Upgrade")
    code = props.get("UpgradeCode")
    # (minimum, maximum, attributes, property): older versions are replaced; newer ones
    # only detected, for the launch condition below.
    check(sorted((r[0], r[1], r[2], r[4], r[6]) for r in upgrade) ==
          sorted([(code, "", version, "1", "WIX_UPGRADE_DETECTED"), (code, version, "", "2", "WIX_DOWNGRADE_DETECTED")]),
          "the Upgrade table replaces lower versions and detects higher ones: %s" % upgrade)
    launch = table(msi, "LaunchCondition")
    check(len(launch) == 1 and launch[0][0] == "NOT WIX_DOWNGRADE_DETECTED" and "newer version" in launch[0][1],
          "a higher installed version stops the install with: %s" % (launch[0][1] if launch else None))

    files = {row[2]: row for row in table(msi, "File")}
    check(sorted(files) == INSTALLED, "the installer holds exactly %s" % INSTALLED)
    for exe in ("vellumet.exe", "vellumet-convert.exe"):
        check(exe in files and files[exe][4] == "%d.%d.%d.0" % tuple(map(int, version.split("."))),
              "%s is a versioned file (%s)" % (exe, files[exe][4] if exe in files else None))
    return props


LIBRARY_TITLES = [  # archive name pattern -> title in THIRD-PARTY-NOTICES.txt
    (r"libz\.a", "zlib"), (r"libspng.*\.a", "libspng"), (r"libjpeg\.a", "libjpeg-turbo"),
    (r"-lgif|libgif\.a", "giflib"), (r"lib(webp|sharpyuv).*\.a", "libwebp"), (r"libtiff\.a", "libtiff"),
    (r"libImath.*\.a", "Imath"), (r"lib(OpenEXR|Iex|IlmThread).*\.a", "OpenEXR"), (r"libbrotli.*\.a", "Brotli"),
    (r"libzstd\.a", "Zstandard"), (r"liblzma\.a", "XZ Utils (liblzma)"), (r"libjbig\.a", "JBIG-KIT"),
    (r"libLerc\.a", "LERC"), (r"libdeflate\.a", "libdeflate"),
]


def check_notices(notices):
    """Every library archive the two programs link from the Windows libraries has its
    licence in the notices: a library added to the link without one fails here."""
    linked = set()
    for target in ("vellumet", "vellumet-convert"):
        rsp = list(WIN.glob("native/src/*/CMakeFiles/%s.dir/linkLibs.rsp" % target))
        if not check(len(rsp) == 1, "the link line of %s is readable" % target):
            continue
        for item in rsp[0].read_text().split():
            item = item.strip('"')
            if "windows-deps-" in item or item == "-lgif":
                linked.add(os.path.basename(item))
    for archive in sorted(linked):
        title = next((t for pattern, t in LIBRARY_TITLES if re.fullmatch(pattern, archive)), None)
        check(title is not None and ("\r\n%s\r\n" % title) in notices,
              "the licence of %s (%s) is in THIRD-PARTY-NOTICES.txt" % (archive, title))
    for title in ("QOI", "JSON for Modern C++", "WebView2 SDK header", "mingw-w64 runtime", "GCC runtime libraries"):
        check(("\r\n" + title) in notices, "the notices include %s" % title)


def check_zip(path, msi_files, version):
    top = "vellumet-%s-x64/" % version
    with zipfile.ZipFile(path) as z:
        names = sorted(z.namelist())
        check(names == sorted(top + n for n in INSTALLED + ["README.txt"]),
              "the zip holds one folder with the programs, the licences and README.txt: %s" % names)
        check(all(z.read(top + n) == msi_files[n] for n in INSTALLED if top + n in names),
              "the zip's files are the installer's")
        readme = z.read(top + "README.txt") if top + "README.txt" in names else b""
    check(readme and b"\n" not in readme.replace(b"\r\n", b""), "README.txt has Windows line ends")
    text = readme.decode("utf-8", "replace")
    check(version in text and "vellumet-convert" in text and "@" not in text.replace("%LOCALAPPDATA%", ""),
          "README.txt names the version and the converter, with every placeholder filled")


# --- wine -----------------------------------------------------------------------------

class Wine:
    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
        self.env.pop("WINEDLLOVERRIDES", None)

    def __call__(self, *args, timeout=300):
        if args and args[0] == "msiexec":
            print("---- %5.1f s  msiexec %s %s" % (time.monotonic() - START, args[1], Path(args[2].replace("\\", "/")).name),
                  flush=True)
        # Standard input from nowhere: wine starts much more slowly when it is anything else.
        return subprocess.run(["wine"] + [str(a) for a in args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    def create(self):
        if self.prefix.exists():
            self.wait()  # a server still running for an earlier run's prefix
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.prefix.mkdir(parents=True)
        # No prompts to install the .NET and HTML engines, and no menu entries or icons
        # on the host's desktop for the shortcuts installed here. The menu builder is
        # turned off in the prefix's settings rather than by WINEDLLOVERRIDES: with that
        # variable set, every wine start takes more than a second longer.
        subprocess.run(["wineboot", "-i"], env=dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        r = self("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "winemenubuilder.exe", "/d", "", "/f")
        if r.returncode != 0:
            raise RuntimeError("cannot turn off wine's menu builder: %s" % r.stderr.decode(errors="replace"))
        self.wait()

    def wait(self):
        # Until the server ends: it has then written the registry to the prefix's files.
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL, timeout=120)

    def unix(self, path):
        """The prefix's file for a C:\\ path."""
        if not path or not re.match(r"^[Cc]:\\", path):
            return None
        return self.prefix / "drive_c" / path[3:].replace("\\", "/")

    def msiexec(self, action, msi, log=None):
        # Windows paths: msiexec would read a Linux one's leading / as an option.
        win = lambda p: "Z:" + str(Path(p).resolve()).replace("/", "\\")
        args = ["msiexec", action, win(msi), "/qn"] + (["/l*v", win(log)] if log else [])
        return self(*args).returncode

    def registry(self, *keys):
        """The values of the keys and of all keys below them, read by one program (each
        wine start costs more than the reading): full key name in lower case -> {value
        name: text}. A missing key is simply absent."""
        command = " & ".join("reg query %s /s" % k for k in keys)
        out = self("cmd", "/c", command).stdout.decode("utf-8", "replace")
        found, key = {}, None
        for line in out.splitlines():
            if line.startswith("HKEY_"):
                key = line.strip().lower()
                found[key] = {}
            elif key:
                m = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
                if m:
                    found[key]["" if m[1] == "(Default)" else m[1]] = m[3]
        return Registry(found)

    def snapshot(self):
        """Every file of the prefix and every registry key and value, once the server has
        written them: what a removal must give back."""
        self.wait()
        files = sorted(str(p.relative_to(self.prefix)) for p in self.prefix.rglob("*"))
        keys = {}
        for hive in ("system.reg", "user.reg", "userdef.reg"):
            key = None
            for line in (self.prefix / hive).read_text(errors="replace").splitlines():
                if line.startswith("["):
                    key = hive + ":" + line[1:line.rindex("]")].replace("\\\\", "\\")
                    keys.setdefault(key, [])
                elif key and line and not line.startswith("#"):
                    m = re.fullmatch(r'("PATH"=(?:str\(2\):)?)"(.*)"', line)
                    if key == "user.reg:Environment" and m:
                        line = '%s"%s"' % (m[1], ";".join(path_entries(m[2])))
                    keys[key].append(line)
        return files, keys


VOLATILE_FILES = [
    r"drive_c/windows/Installer$",     # the installer service's cache folder, made on first use
    r"drive_c/users/[^/]+/Temp/.*",  # msiexec's scratch files
    r"drive_c/users/[^/]+/AppData/Roaming/Microsoft/Installer$",
    r"\.update-timestamp$",
]
# Keys wine itself rewrites as it starts programs (the display it finds, the session).
VOLATILE_KEYS = [
    r"^user\.reg:Volatile Environment$",
    r"^system\.reg:System\\CurrentControlSet\\Control\\Class\\",
    r"^system\.reg:Hardware\\",
]


def snapshot_difference(before, after):
    files_before, keys_before = before
    files_after, keys_after = after
    volatile = lambda text, patterns: any(re.search(p, text) for p in patterns)
    added = [f for f in sorted(set(files_after) - set(files_before)) if not volatile(f, VOLATILE_FILES)]
    removed = [f for f in sorted(set(files_before) - set(files_after)) if not volatile(f, VOLATILE_FILES)]
    changed_keys = []
    for key in sorted(set(keys_before) | set(keys_after)):
        if volatile(key, VOLATILE_KEYS):
            continue
        if keys_before.get(key) != keys_after.get(key):
            # A key the installer service created and left empty is no trace of ours.
            if key not in keys_before and not keys_after[key]:
                continue
            changed_keys.append(key)
    return added, removed, changed_keys


def path_entries(value):
    # Empty entries are ignored by Windows; wine's removal leaves one behind.
    return [e for e in (value or "").split(";") if e]


class Registry:
    ROOTS = {"hkcu": "hkey_current_user", "hklm": "hkey_local_machine"}

    def __init__(self, keys):
        self.keys = keys

    def values(self, key):
        root, rest = key.split("\\", 1)
        return self.keys.get((self.ROOTS.get(root.lower(), root.lower()) + "\\" + rest).lower())

    def subkeys(self, key):
        """The names of the key's direct subkeys, as spelled in the key."""
        prefix = key.split("\\", 1)[1].lower() + "\\"
        names = []
        for k in self.keys:
            rest = k.split("\\", 1)[1]
            if rest.startswith(prefix) and "\\" not in rest[len(prefix):]:
                names.append(rest[len(prefix):])
        return names


UNINSTALL_KEYS = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]


def uninstall_entries(registry, product_name):
    """Uninstall entries named after the product, wherever wine keeps them (the
    product code in upper case, as the installer service names them)."""
    found = {}
    for root in UNINSTALL_KEYS:
        for sub in registry.subkeys(root):
            values = registry.values(root + "\\" + sub)
            if sub.startswith("{") and values and values.get("DisplayName") == product_name:
                found[sub.upper()] = (root, values)
    return found


def packed_guid(guid):
    """A GUID as the installer service names its registry keys."""
    g = guid.strip("{}").replace("-", "")
    parts = [g[0:8], g[8:12], g[12:16]] + [g[16 + 2 * i:18 + 2 * i] for i in range(8)]
    return "".join(p[::-1] for p in parts)


def check_installed(wine, ident, version, product_code, package_files, install_dir):
    what = "(%s)" % version
    names = sorted(p.name for p in install_dir.iterdir()) if install_dir.is_dir() else []
    check(names == INSTALLED, "the program folder holds exactly the installed files %s: %s" % (what, names))
    check(all((install_dir / n).read_bytes() == package_files[n] for n in names if n in package_files),
          "the installed files are the package's %s" % what)

    products = r"HKCU\Software\Microsoft\Installer\Products"
    registry = wine.registry(*UNINSTALL_KEYS, products, r"HKCU\Environment")
    entries = uninstall_entries(registry, ident["PRODUCT_NAME"])
    check(list(entries) == [product_code], "one installed-programs entry, the product %s: %s"
          % (product_code, list(entries)))
    root, values = entries.get(product_code, (None, {}))
    check(values.get("DisplayVersion") == version and values.get("Publisher") == ident["AUTHORS"],
          "the entry shows version %s and publisher %s: %s, %s"
          % (version, ident["AUTHORS"], values.get("DisplayVersion"), values.get("Publisher")))
    check(values.get("Size", "").isdigit() and int(values["Size"]) > 1000,
          "the entry carries the package's size (ARPSIZE): %s KiB" % values.get("Size"))
    if "DisplayIcon" in values:  # wine lists the icon with the product instead
        check(wine.unix(values["DisplayIcon"].split(",")[0]) is not None, "the entry's icon is a file")
    product = registry.values(products + "\\" + packed_guid(product_code)) or {}
    icon = wine.unix(product.get("ProductIcon"))
    check(icon is not None and icon.is_file() and icon.read_bytes() == ICON.read_bytes(),
          "the product's icon is the program icon: %s" % product.get("ProductIcon"))

    env = registry.values(r"HKCU\Environment") or {}
    entries = path_entries(env.get("PATH"))
    folder = str(install_dir.relative_to(wine.prefix / "drive_c")).replace("/", "\\")
    check(len(entries) == 2 and entries[0] == USER_PATH and entries[1].rstrip("\\").lower() == ("c:\\" + folder).lower(),
          "the user's PATH keeps its entry and ends with the program folder, once: %s" % env.get("PATH"))

    links = list(wine.prefix.glob("drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/*.lnk"))
    check([l.name for l in links] == [ident["PRODUCT_NAME"] + ".lnk"],
          "one shortcut in the user's Programs menu: %s" % [l.name for l in links])
    try:
        link = shell_link.parse(links[0].read_bytes()) if links else None
    except shell_link.LinkError as e:
        check(False, "the shortcut is a shell link: %s" % e)
        link = None
    if link:
        target = wine.unix(link.target)
        check(target is not None and target == install_dir / "vellumet.exe", "the shortcut starts %s: %s"
              % (install_dir / "vellumet.exe", link.target))
        check(wine.unix(link.working_dir) is not None and wine.unix(link.working_dir.rstrip("\\")) == install_dir,
              "the shortcut starts it in the program folder: %s" % link.working_dir)
        icon = wine.unix(link.icon_location)
        check(icon is not None and icon.is_file() and icon.read_bytes() == ICON.read_bytes() and link.icon_index == 0,
              "the shortcut's icon is the program icon: %s" % link.icon_location)
        aumid = shell_link.app_user_model_id(link)
        if link.properties:
            check(aumid == ident["APP_ID"], "the shortcut's App User Model ID is %s: %s" % (ident["APP_ID"], aumid))
        else:
            print("note wine writes no property store into shortcuts; the MsiShortcutProperty row is checked above")


def check_link_reader():
    """The reader on a small link that carries an App User Model ID, as Windows writes
    them: wine's links have none, so the reader's property-store path is shown here."""
    def counted(text):
        return struct.pack("<H", len(text)) + text.encode("utf-16-le")
    target = "C:\\Apps\\app.exe"
    info = struct.pack("<7I", 28 + len(target) + 2, 28, 1, 0, 28, 0, 28 + len(target) + 1)
    info += target.encode("latin-1") + b"\0\0"
    flags = shell_link.HAS_LINK_INFO | shell_link.HAS_WORKING_DIR | shell_link.IS_UNICODE
    header = struct.pack("<I16sI", shell_link.HEADER_SIZE, shell_link.LINK_CLSID.bytes_le, flags)
    header += b"\0" * (shell_link.HEADER_SIZE - len(header))
    value = "com.example.app\0".encode("utf-16-le")
    prop = struct.pack("<IIBHHI", 17 + len(value), shell_link.APP_USER_MODEL_ID, 0, shell_link.VT_LPWSTR, 0,
                       len(value) // 2) + value
    storage = prop + struct.pack("<I", 0)
    storage = struct.pack("<II16s", 24 + len(storage), shell_link.SERIALIZED_STORAGE_VERSION,
                          shell_link.APP_USER_MODEL_FORMAT.bytes_le) + storage
    store = storage + struct.pack("<I", 0)
    block = struct.pack("<II", 8 + len(store), shell_link.PROPERTY_STORE_SIGNATURE) + store
    data = header + info + counted("C:\\Apps") + block + struct.pack("<I", 0)
    link = shell_link.parse(data)
    check((link.target, link.working_dir, shell_link.app_user_model_id(link)) == (target, "C:\\Apps", "com.example.app"),
          "the shortcut reader finds target, folder and App User Model ID: %r %r %r"
          % (link.target, link.working_dir, shell_link.app_user_model_id(link)))
    try:
        shell_link.parse(data[:100])
        check(False, "a cut-off link is refused")
    except shell_link.LinkError as e:
        check(True, "a cut-off link is refused: %s" % e)


def check_icon_file(path):
    data = path.read_bytes() if path.is_file() else b""
    if len(data) < 6 or data[:4] != b"\0\0\1\0":
        return False
    count = struct.unpack_from("<H", data, 4)[0]
    sizes = [data[6 + 16 * i] or 256 for i in range(count)]
    return sizes == [256, 128, 64, 48, 32, 16]


def check_under_wine(ident, version, next_version, msi, next_msi, files, next_files, product_code, next_code):
    wine = Wine(PREFIX)
    wine.create()
    r = wine("reg", "add", r"HKCU\Environment", "/v", "PATH", "/t", "REG_EXPAND_SZ", "/d", USER_PATH, "/f")
    check(r.returncode == 0, "the user's PATH is set before the install")
    work = PREFIX / "drive_c/vellumet-test"
    work.mkdir()
    baseline = wine.snapshot()
    print("---- %5.1f s  fresh prefix" % (time.monotonic() - START), flush=True)
    profile = wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.decode().strip()
    install_dir = wine.unix(profile + "\\Programs\\" + ident["PRODUCT_NAME"])
    logs = WIN / "package-test-logs"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir()

    # There is no web-view runtime in this prefix: the install must not care.
    code = wine.msiexec("/i", msi, logs / "install.log")
    check(code == 0, "msiexec /i %s /qn installs without a web-view runtime (exit %d)" % (msi.name, code))
    check_installed(wine, ident, version, product_code, files, install_dir)

    shutil.copyfile(PICTURE, work / "picture.png")
    r = wine(install_dir / "vellumet-convert.exe", r"C:\vellumet-test\picture.png")
    out = r.stdout.decode("utf-8", "replace").strip()
    check(r.returncode == 0 and out == r"C:\vellumet-test\picture.ico" and check_icon_file(work / "picture.ico"),
          "the installed converter makes a six-size icon: exit %d, %r %s" % (r.returncode, out, r.stderr[-300:]))

    code = wine.msiexec("/i", msi, logs / "install-again.log")
    check(code == 0, "installing the same version again succeeds (exit %d)" % code)
    check_installed(wine, ident, version, product_code, files, install_dir)

    code = wine.msiexec("/i", next_msi, logs / "upgrade.log")
    check(code == 0, "msiexec /i %s /qn installs the higher version (exit %d)" % (next_msi.name, code))
    check_installed(wine, ident, next_version, next_code, next_files, install_dir)
    check(file_version((install_dir / "vellumet-convert.exe").read_bytes())[:3] == tuple(map(int, next_version.split("."))),
          "the upgrade replaced the programs with the higher version's")
    check(not list(wine.prefix.glob("drive_c/users/*/AppData/Roaming/Microsoft/Installer/" + product_code)),
          "nothing of the replaced version's registration is left")

    code = wine.msiexec("/i", msi, logs / "downgrade.log")
    log = (logs / "downgrade.log").read_text(errors="replace") if (logs / "downgrade.log").exists() else ""
    check(code != 0 and exit_code_is(code, ERROR_INSTALL_FAILURE),
          "installing the lower version over the higher one is refused (exit %d)" % code)
    check(re.search(r"WIX_DOWNGRADE_DETECTED = \{?%s" % re.escape(next_code.strip("{}")), log) is not None,
          "the refusal is the higher version's detection (the launch condition's message)")
    check_installed(wine, ident, next_version, next_code, next_files, install_dir)

    code = wine.msiexec("/x", next_msi, logs / "remove.log")
    check(code == 0, "msiexec /x %s /qn removes the program (exit %d)" % (next_msi.name, code))
    check(check_icon_file(work / "picture.ico"), "the user's icon stays")
    env = wine.registry(r"HKCU\Environment").values(r"HKCU\Environment") or {}
    check(path_entries(env.get("PATH")) == [USER_PATH], "the user's PATH is as it was: %s" % env.get("PATH"))
    added, removed, keys = snapshot_difference(baseline, wine.snapshot())
    added = [f for f in added if not f.startswith("drive_c/vellumet-test/")]
    check(not added, "no file or folder of the program is left: %s" % added[:20])
    check(not removed, "nothing that was there before is gone: %s" % removed[:20])
    check(not keys, "every registry key and value is as before the install: %s" % keys[:20])
    wine.wait()


def main():
    check_link_reader()
    ident = identity()
    version = ident["VERSION"]
    major, minor, build = map(int, version.split("."))
    next_version = "%d.%d.%d" % (major, minor, build + 1)

    r = run("bash", ROOT / "scripts/windows/package.sh")
    if not check(r.returncode == 0, "package.sh builds the packages" + (": " + r.stderr[-2000:] if r.returncode else "")):
        return 1
    msi, zip_path = WIN / ("vellumet-%s-x64.msi" % version), WIN / ("vellumet-%s-x64.zip" % version)
    check(r.stdout.split() == [str(msi), str(zip_path)], "package.sh names its two packages: %s" % r.stdout.split())
    print("note %s is %.1f MiB, %s %.1f MiB" % (msi.name, msi.stat().st_size / 2**20, zip_path.name,
                                                 zip_path.stat().st_size / 2**20))

    r = run("bash", ROOT / "scripts/windows/package.sh", "--version", "1.0", "--bin", WIN)
    check(r.returncode == 1 and "MAJOR.MINOR.BUILD" in r.stderr, "a version that is not three numbers is refused: %s"
          % r.stderr.strip())

    with tempfile.TemporaryDirectory(prefix="vellumet-package-test-") as scratch:
        scratch = Path(scratch)
        props = check_tables(msi, ident, version)
        files = extract(msi, scratch / "files")
        check_notices(files.get("THIRD-PARTY-NOTICES.txt", b"").decode("utf-8", "replace"))
        check_zip(zip_path, files, version)

        # The higher version, from programs whose version blocks say they are newer.
        (scratch / "bin").mkdir()
        for exe in ("vellumet.exe", "vellumet-convert.exe"):
            data = (WIN / exe).read_bytes()
            (scratch / "bin" / exe).write_bytes(with_file_version(data, (major, minor, build + 1, 0)))
        r = run("bash", ROOT / "scripts/windows/package.sh", "--version", next_version, "--bin", scratch / "bin",
                "--out", scratch / "out")
        if not check(r.returncode == 0, "package.sh builds version %s%s" % (next_version, ": " + r.stderr[-2000:] if r.returncode else "")):
            return 1
        next_msi = scratch / "out" / ("vellumet-%s-x64.msi" % next_version)
        next_props = dict((row[0], row[1]) for row in table(next_msi, "Property"))
        check(next_props["UpgradeCode"] == props["UpgradeCode"] and next_props["ProductCode"] != props["ProductCode"],
              "the higher version is another product of the same upgrade code")
        next_files = extract(next_msi, scratch / "next-files")

        rebuilt = scratch / "rebuilt"
        r = run("bash", ROOT / "scripts/windows/package.sh", "--bin", WIN, "--out", rebuilt)
        rebuilt_props = dict((row[0], row[1]) for row in table(rebuilt / msi.name, "Property")) if r.returncode == 0 else {}
        check(rebuilt_props.get("ProductCode") == props["ProductCode"],
              "a package rebuilt for the same version is the same product")

        check_under_wine(ident, version, next_version, msi, next_msi, files, next_files,
                         props["ProductCode"], next_props["ProductCode"])

    if failures:
        print("%d failed; the prefix stays in %s, the installer logs in %s" % (
            len(failures), PREFIX, WIN / "package-test-logs"))
        return 1
    shutil.rmtree(PREFIX, ignore_errors=True)
    print("all passed in %.0f s" % (time.monotonic() - START))
    return 0


if __name__ == "__main__":
    sys.exit(main())
