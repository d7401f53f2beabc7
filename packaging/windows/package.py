#!/usr/bin/python3
"""Makes the Windows installer and the portable zip from a Windows build.

  package.py --build DIR [--bin DIR] [--version X.Y.Z] [--out DIR]

--build is the Windows build folder (its generated identity header names the product,
its version, identifier and authors); --bin holds vellumet.exe and vellumet-convert.exe
(default: the build folder); --version replaces the build's version in the packages
only (the executables keep theirs); --out receives vellumet-X.Y.Z-x64.msi and
vellumet-X.Y.Z-x64.zip (default: the build folder). Prints the two paths.
"""
import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
STRIP = "x86_64-w64-mingw32-strip"

PROGRAMS = ["vellumet.exe", "vellumet-convert.exe"]
# What the installer puts in the program folder; the zip has these and README.txt.
INSTALLED = PROGRAMS + ["LICENSE.txt", "THIRD-PARTY-NOTICES.txt"]

# Everything compiled into the static executables besides our own code, and where its
# licence text is: the copyright file of the Debian package whose sources (or headers)
# the Windows build used, or a file of the repository.
THIRD_PARTY = [
    ("zlib", "libz-mingw-w64-dev"),
    ("libspng", "libspng-dev"),
    ("libjpeg-turbo", "libjpeg62-turbo-dev"),
    ("giflib", "libgif-dev"),
    ("libwebp", "libwebp-dev"),
    ("libtiff", "libtiff-dev"),
    # libtiff's codecs beyond zlib and jpeg
    ("Zstandard", "libzstd-dev"),
    ("XZ Utils (liblzma)", "liblzma-dev"),
    ("JBIG-KIT", "libjbig-dev"),
    ("LERC", "liblerc-dev"),
    ("libdeflate", "libdeflate-dev"),
    ("Imath", "libimath-dev"),
    ("OpenEXR", "libopenexr-dev"),
    ("Brotli", "libbrotli-dev"),
    ("QOI", "libqoi-dev"),
    ("JSON for Modern C++", "nlohmann-json3-dev"),
    ("WebView2 SDK header", ROOT / "third_party/webview2/LICENSE.txt"),
    ("mingw-w64 runtime (including winpthreads)", "mingw-w64-x86-64-dev"),
    ("GCC runtime libraries (libgcc, libstdc++)", "gcc-mingw-w64-x86-64-posix"),
]

# Rows wixl has no element for, and the standard actions that read them, at their
# standard places in the sequence (between RemoveShortcuts and RemoveFiles, and after
# WriteRegistryValues). Environment.idt's name "=-PATH" with the value "[~];[INSTALLDIR]"
# sets the variable on install by appending the program folder to what is there, and
# takes that part out again on removal; without a "*" it is the user's variable, not the
# system's. MsiShortcutProperty.idt gives the shortcut the app's App User Model ID.
EXTRA_TABLES = ["Environment.idt", "MsiShortcutProperty.idt"]
EXTRA_ACTIONS = [("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200)]


class PackageError(Exception):
    pass


def run(*args, cwd=None):
    r = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise PackageError("%s failed (exit %d):\n%s" % (Path(str(args[0])).name, r.returncode,
                                                         (r.stderr or r.stdout).strip()))
    return r.stdout


def read_identity(build):
    header = build / "generated/identity/vellumet/identity.h"
    if not header.is_file():
        raise PackageError("%s is missing: configure the Windows build first (scripts/windows/build.sh)" % header)
    values = dict(re.findall(r'^#define VELLUMET_(\w+) "([^"]*)"$', header.read_text(), re.M))
    for key in ("PRODUCT_NAME", "VERSION", "APP_ID", "AUTHORS"):
        if key not in values:
            raise PackageError("%s does not define VELLUMET_%s" % (header, key))
    return values


def check_version(version):
    """An installer's product version is three numbers at most 255.255.65535; anything
    else is refused or compared wrongly by the installer service."""
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)", version)
    if not m or int(m[1]) > 255 or int(m[2]) > 255 or int(m[3]) > 65535:
        raise PackageError("version %r is not MAJOR.MINOR.BUILD with MAJOR and MINOR at most 255 "
                           "and BUILD at most 65535" % version)


def upgrade_code():
    m = re.search(r'UpgradeCode="([0-9A-Fa-f-]{36})"', (HERE / "vellumet.wxs").read_text())
    if not m:
        raise PackageError("vellumet.wxs has no UpgradeCode")
    return uuid.UUID(m[1])


def pe_file_version(path):
    """FILEVERSION of the executable's version block, as the installer's File table
    writes it. The fixed part of the block starts with its signature 0xFEEF04BD."""
    data = path.read_bytes()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0 or at + 16 > len(data):
        raise PackageError("%s has no version block" % path)
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def debian_package(name):
    r = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}\n${source:Package}", name],
                       capture_output=True, text=True)
    copyright_file = Path("/usr/share/doc") / name / "copyright"
    if r.returncode != 0 or not copyright_file.is_file():
        raise PackageError("the Debian package %s (for its licence text) is not installed: "
                           "scripts/windows/build-deps.sh installs it" % name)
    version, source = r.stdout.split("\n")
    return version, source, copyright_file.read_text(errors="replace")


def notices(product):
    parts = ["Third-party software in %s for Windows\n\n"
             "vellumet.exe and vellumet-convert.exe are single executables that contain the\n"
             "following libraries. Each one's copyright and licence follow, as its Debian\n"
             "package states them.\n\n"
             "JBIG-KIT (libtiff's JBIG codec) is under the GNU General Public License,\n"
             "version 2 or later, so the two executables as a whole are distributed under\n"
             "that licence's terms; the sources are Debian's source packages named below\n"
             "and the program's own repository.\n" % product]
    for title, where in THIRD_PARTY:
        if isinstance(where, Path):
            head, text = "from %s" % where.relative_to(ROOT), where.read_text()
        else:
            version, source, text = debian_package(where)
            head = "Debian source package %s, version %s" % (source, version)
        parts.append("\n%s\n%s\n%s\n\n%s" % ("=" * 78, title, head, text.rstrip("\n") + "\n"))
    return "".join(parts)


def stage(folder, bin_dir, identity, version):
    folder.mkdir(parents=True)
    for name in PROGRAMS:
        source = bin_dir / name
        if not source.is_file():
            raise PackageError("%s is missing: build the Windows programs first (scripts/windows/build.sh)" % source)
        # The symbols only serve a debugger; they are a third of the file.
        run(STRIP, "-o", folder / name, source)
    (folder / "LICENSE.txt").write_bytes(crlf((ROOT / "LICENSE").read_text()))
    (folder / "THIRD-PARTY-NOTICES.txt").write_bytes(crlf(notices(identity["PRODUCT_NAME"])))
    readme = (HERE / "README.txt.in").read_text()
    for key, value in (("PRODUCT_NAME", identity["PRODUCT_NAME"]), ("VERSION", version), ("APP_ID", identity["APP_ID"])):
        readme = readme.replace("@%s@" % key, value)
    (folder / "README.txt").write_bytes(crlf(readme))
    shutil.copyfile(ROOT / "native/icons/icon.ico", folder / "vellumet.ico")


def make_msi(work, files, identity, version, out):
    product_code = str(uuid.uuid5(upgrade_code(), version)).upper()
    size_kb = sum(math.ceil((files / n).stat().st_size / 1024) for n in INSTALLED)
    defines = {
        "ProductCode": product_code,
        "ProductName": identity["PRODUCT_NAME"],
        "Manufacturer": identity["AUTHORS"],
        "Version": version,
        "Description": "Turns a picture into a Windows icon file",
        "SizeKb": str(size_kb),
        "StageDir": files.name,
    }
    args = ["wixl", "-a", "x64", "-o", out]
    for key, value in defines.items():
        args += ["-D", "%s=%s" % (key, value)]
    run(*args, HERE / "vellumet.wxs", cwd=work)

    build_args = []
    for table in EXTRA_TABLES:
        text = (HERE / table).read_text().replace("@APP_ID@", identity["APP_ID"])
        (work / table).write_text(text)
        build_args += ["-i", work / table]
    for action, sequence in EXTRA_ACTIONS:
        build_args += ["-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('%s', %d)"
                       % (action, sequence)]
    # wixl leaves the versions out, which would make the installer compare the programs
    # by hash and date like documents; versioned files carry no hash.
    for file_id, name in (("vellumet.exe", "vellumet.exe"), ("vellumet_convert.exe", "vellumet-convert.exe")):
        build_args += ["-q", "UPDATE `File` SET `Version` = '%s', `Language` = '0' WHERE `File` = '%s'"
                       % (pe_file_version(files / name), file_id),
                       "-q", "DELETE FROM `MsiFileHash` WHERE `File_` = '%s'" % file_id]
    run("msibuild", out, *build_args)


def make_zip(files, top, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in INSTALLED + ["README.txt"]:
            z.write(files / name, "%s/%s" % (top, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--bin", type=Path)
    parser.add_argument("--version")
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    build = args.build.resolve()
    bin_dir = (args.bin or build).resolve()
    out = (args.out or build).resolve()
    try:
        identity = read_identity(build)
        version = args.version or identity["VERSION"]
        check_version(version)
        for tool, installer in (("wixl", "scripts/setup.sh windows"), ("msibuild", "scripts/setup.sh windows"),
                                (STRIP, "scripts/windows/build-deps.sh")):
            if not shutil.which(tool):
                raise PackageError("%s is missing: bash %s installs it" % (tool, installer))
        out.mkdir(parents=True, exist_ok=True)
        base = "vellumet-%s-x64" % version
        # Everything is made in a scratch folder and moved into place at the end, so a
        # failure leaves the packages of an earlier run as they were.
        with tempfile.TemporaryDirectory(prefix=".package-", dir=out) as scratch:
            work = Path(scratch)
            files = work / "files"
            stage(files, bin_dir, identity, version)
            make_msi(work, files, identity, version, work / (base + ".msi"))
            make_zip(files, base, work / (base + ".zip"))
            for ext in (".msi", ".zip"):
                os.replace(work / (base + ext), out / (base + ext))
                print(out / (base + ext))
    except PackageError as e:
        print("package-windows: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
