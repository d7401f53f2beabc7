#!/usr/bin/python3
"""Checks what the install rules and the Debian package put on a machine.

  packaging_test.py install BUILD   installs under a scratch DESTDIR with prefix /usr and
                                    validates the desktop entry, the metainfo, the icons,
                                    the manual page and the installed converter
  packaging_test.py deb BUILD       builds the package with cpack, reads its control data
                                    and contents with dpkg-deb, installs it into a scratch
                                    root with dpkg and removes it again
"""
import gzip
import os
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

APP_ID = os.environ["VELLUMET_APP_ID"]  # the configured one, handed over by ctest
ICON_SIZES = [16, 32, 48, 64, 128, 256]
# Every file the package owns, below /usr.
FILES = sorted(
    ["bin/vellumet", "bin/vellumet-convert",
     "share/applications/%s.desktop" % APP_ID,
     "share/metainfo/%s.metainfo.xml" % APP_ID,
     "share/man/man1/vellumet-convert.1.gz",
     "share/doc/vellumet/copyright"]
    + ["share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, APP_ID) for n in ICON_SIZES])

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file() or p.is_symlink())


def png_size(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_tree(usr):
    """The installed files under usr (a scratch root's /usr)."""
    check(files_under(usr) == FILES, "exactly the expected files are installed: %s" % files_under(usr))

    desktop = usr / "share/applications" / (APP_ID + ".desktop")
    r = run("desktop-file-validate", str(desktop))
    check(r.returncode == 0 and "error" not in r.stdout, "desktop-file-validate accepts the entry: %s" % r.stdout.strip())
    entry = dict(line.split("=", 1) for line in desktop.read_text().splitlines() if "=" in line)
    check(entry.get("Exec") == "vellumet" and entry.get("Icon") == APP_ID,
          "the entry starts vellumet and names the theme icon")

    metainfo = usr / "share/metainfo" / (APP_ID + ".metainfo.xml")
    r = run("appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo))
    check(r.returncode == 0, "appstreamcli validate accepts the metainfo: %s" % (r.stdout + r.stderr).strip())

    for n in ICON_SIZES:
        icon = usr / ("share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, APP_ID))
        check(png_size(icon) == (n, n), "the %dx%d theme icon is a %d-pixel PNG" % (n, n, n))

    page = gzip.decompress((usr / "share/man/man1/vellumet-convert.1.gz").read_bytes()).decode()
    for option in ("output\\-dir", "jobs", "json", "quiet", "version", "help"):
        check("\\-\\-" + option in page, "the manual page describes --" + option.replace("\\", ""))
    if Path("/usr/bin/man").exists():
        r = run("man", "--warnings", "-l", str(usr / "share/man/man1/vellumet-convert.1.gz"),
                env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        check(r.returncode == 0 and not r.stderr.strip(), "man formats the page without warnings: %s" % r.stderr.strip())

    r = run(str(usr / "bin/vellumet-convert"), "--version")
    check(r.returncode == 0 and r.stdout.startswith("vellumet-convert "), "the installed converter runs: " + r.stdout.strip())


def test_install(build):
    with tempfile.TemporaryDirectory(prefix="vellumet-install-") as dest:
        r = run("cmake", "--install", build, "--prefix", "/usr", env=dict(os.environ, DESTDIR=dest))
        check(r.returncode == 0, "cmake --install into DESTDIR: %s" % r.stderr.strip())
        check(files_under(dest) == ["usr/" + f for f in FILES], "nothing is installed outside the prefix")
        check_tree(Path(dest) / "usr")


def test_deb(build):
    with tempfile.TemporaryDirectory(prefix="vellumet-deb-") as work:
        r = run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work)
        check(r.returncode == 0, "cpack builds the package: %s" % (r.stdout + r.stderr).strip()[-2000:])
        debs = list(Path(work).glob("*.deb"))
        check(len(debs) == 1, "one package: %s" % debs)
        if not debs:
            return
        deb = str(debs[0])

        fields = {k: run("dpkg-deb", "-f", deb, k).stdout.strip() for k in ("Package", "Architecture", "Depends")}
        arch = run("dpkg", "--print-architecture").stdout.strip()
        check(fields["Package"] == "vellumet" and fields["Architecture"] == arch, "control: %s" % fields)
        depends = [d.split()[0] for d in fields["Depends"].split(", ") if d]
        # Read from the linked libraries, so the libraries the two programs use are
        # there, and nothing that only building needs.
        for needed in ("libc6", "libstdc++6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libjpeg62-turbo", "libspng0"):
            check(needed in depends, "Depends lists %s" % needed)
        check(not any(d.endswith("-dev") for d in depends), "Depends lists no development package: %s" % depends)

        listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
        contents = sorted(line.split()[-1][len("./usr/"):] for line in listing if not line.startswith("d"))
        check(contents == FILES, "the package holds exactly the installed files: %s" % contents)

        # A scratch root with an empty package database. The libraries it depends on
        # are not in it, so only that check is set aside.
        root = Path(work) / "root"
        for sub in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
            (root / sub).mkdir(parents=True)
        (root / "var/lib/dpkg/status").touch()
        env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
        dpkg = ["dpkg", "--root=" + str(root), "--force-depends", "--force-not-root", "--log=/dev/null"]
        r = run(*dpkg, "-i", deb, env=env)
        check(r.returncode == 0, "dpkg installs the package into a scratch root: %s" % (r.stdout + r.stderr).strip())
        status = run("dpkg-query", "--admindir=" + str(root / "var/lib/dpkg"), "-W", "-f=${Status}", "vellumet").stdout
        check(status == "install ok installed", "dpkg records it as installed: " + status)
        check_tree(root / "usr")
        r = run(*dpkg, "--purge", "vellumet", env=env)
        check(r.returncode == 0 and not [f for f in files_under(root / "usr")],
              "dpkg --purge removes every file it installed: %s" % files_under(root / "usr"))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("install", "deb"):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[2])
    (test_install if sys.argv[1] == "install" else test_deb)(build)
    if failures:
        sys.exit("%d check(s) failed" % len(failures))


if __name__ == "__main__":
    main()
