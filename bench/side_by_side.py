#!/usr/bin/python3
"""Times our converter against the tools a user would pick instead, in one run.

Each round runs every tool once on the same input, in an order rotated by one each
round, so that all of them share the machine's noise. Every run is a whole process
(wall time from here, peak RSS and CPU time from the kernel's account of it), writing
a six-size icon into a fresh folder. Two decode-only runs go into the rotation too:
"decode-only" decodes the whole picture with the engine's loader (the floor of any
conversion that holds the decoded picture; the targets are set against it), and
"decode-rows" runs the same decoders row by row, dropping each row (the floor of our
streaming path).

usage: side_by_side.py --build BUILD --inputs DIR [--rounds logo1024.png=11,...]
                       [--json OUT.json]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = "256,128,64,48,32,16"

OURS = "Vellumet"
DECODE = "decode-only"
ROWS = "decode-rows"

# Inputs with their round counts (ImageMagick alone needs ~20 s a run on big8000)
# and the targets: how many times faster than each peer, the floor our time is held
# against (a decode of the same file in the same run) and how far over it we may
# be, and the peak RSS cap in MB. Inputs without peer targets run only our own tools.
INPUTS = [
    ("logo1024.png", 11, {"ImageMagick": 4, "Pillow": 6, "sharp": 6}, DECODE, 2.5, 30),
    ("photo4000.jpg", 7, {"ImageMagick": 8, "Pillow": 5, "sharp": 2.5}, DECODE, 1.5, 60),
    ("big8000.png", 5, {"ImageMagick": 10, "Pillow": 3, "sharp": 2}, ROWS, 1.3, 100),
    # Grey pictures of 4 Mi pixels: a standing line, a flat band and a square. Time must
    # follow the pixels, not the rows or columns. (The lying line of 4 Mi pixels,
    # line4194304x1.png, is refused up front: resizing rows that wide would need more
    # working memory than the cap allows.) Their memory is held to the working memory
    # that resizing may take beside the decoded picture: 128 MiB.
    ("line1x4194304.png", 3, {}, ROWS, None, 134),
    ("wide524288x8.png", 3, {}, ROWS, None, 134),
    ("square2048.png", 5, {}, ROWS, None, 134),
    # The same line and square in one grey level: files of a few kilobytes, so nearly
    # all of their time is resizing.
    ("flatline1x4194304.png", 5, {}, ROWS, None, 134),
    ("flatsquare2048.png", 5, {}, ROWS, None, 134),
    # A line 32 times as long (1 x 2^27, an 82 MB file, a conversion of some 2.5 to 3 s): the
    # cost per pixel must not grow with the length. Its kernel tables may take what
    # the cap and the headroom leave: 640 MiB in all.
    ("line1x134217728.png", 3, {}, ROWS, None, 671),
    # The squarest picture of about that pixel count (11,585 x 11,586), to hold it against.
    ("square11585.png", 3, {}, ROWS, None, 134),
]
# Each line against the square of the same pixel count.
SAME_PIXELS = [("line1x4194304.png", "square2048.png"), ("wide524288x8.png", "square2048.png"),
               ("flatline1x4194304.png", "flatsquare2048.png"), ("line1x134217728.png", "square11585.png")]
# A long line against a short one: time per pixel, which should not grow.
LONGER = [("line1x134217728.png", "line1x4194304.png", 32)]


def imagemagick_binary():
    # The packaged binary itself, not whatever wrapper may come first on PATH.
    for candidate in ("/usr/bin/convert-im6.q16", "/usr/bin/convert"):
        if os.path.exists(candidate):
            return candidate
    return shutil.which("convert")


def tools(build):
    """Name -> function(input, workdir) giving (argv, output path or None)."""
    build = os.path.abspath(build)
    out = {}

    def ours(src, work):
        # The converter writes beside its input, so it gets a link in its own folder.
        link = os.path.join(work, os.path.basename(src))
        os.symlink(os.path.abspath(src), link)
        return [os.path.join(build, "vellumet-convert"), link], os.path.splitext(link)[0] + ".ico"

    out[OURS] = ours
    out[DECODE] = lambda src, work: ([os.path.join(build, "vellumet-bench-tool"), "decode", src], None)
    # The same decoders row by row, each row dropped: the floor of our streaming path.
    out[ROWS] = lambda src, work: ([os.path.join(build, "vellumet-bench-tool"), "rows", src], None)

    magick = imagemagick_binary()
    if magick:
        out["ImageMagick"] = lambda src, work: (
            [magick, src, "-define", "icon:auto-resize=" + SIZES, os.path.join(work, "out.ico")],
            os.path.join(work, "out.ico"),
        )
    have_pillow = subprocess.run(["/usr/bin/python3", "-c", "import PIL"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL).returncode == 0
    if have_pillow:
        out["Pillow"] = lambda src, work: (
            ["/usr/bin/python3", os.path.join(HERE, "peer_pillow.py"), src, os.path.join(work, "out.ico")],
            os.path.join(work, "out.ico"),
        )
    node = shutil.which("node")
    if node and os.path.isdir(os.path.join(HERE, "node_modules", "sharp-ico")):
        out["sharp"] = lambda src, work: (
            [node, os.path.join(HERE, "peer_sharp.js"), src, os.path.join(work, "out.ico")],
            os.path.join(work, "out.ico"),
        )
    return out


def check_icon(path):
    """A run only counts when it wrote an icon with six images."""
    with open(path, "rb") as f:
        head = f.read(6)
    if len(head) != 6:
        return "icon too short"
    reserved, kind, count = struct.unpack("<HHH", head)
    if reserved != 0 or kind != 1 or count != 6:
        return "not a six-image icon (type %d, count %d)" % (kind, count)
    return None


def run_once(argv, expected_output, work):
    # CPU time from wait4(), to the microsecond (the 10 ms steps of /usr/bin/time hide a
    # logo's whole conversion; time's own share is a fraction of a millisecond). Peak
    # RSS from /usr/bin/time: a child of this script starts as a copy of it, and the
    # kernel keeps that copy's size as the child's peak, while time is small.
    timefile = os.path.join(work, "time.txt")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", timefile] + argv, stdout=out, stderr=err,
                                cwd=work)
        _, status, usage = os.wait4(proc.pid, 0)
        wall_ms = (time.perf_counter() - start) * 1000.0
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (argv[0], proc.returncode, stderr.decode(errors="replace")[-500:]))
    with open(timefile) as f:
        m = re.search(r"^(\d+)$", f.read(), re.M)
    rss_mb = int(m.group(1)) / 1024.0 if m else float("nan")  # kilobytes
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000.0
    if expected_output:
        if not os.path.exists(expected_output):
            raise RuntimeError("%s wrote no %s" % (argv[0], expected_output))
        problem = check_icon(expected_output)
        if problem:
            raise RuntimeError("%s: %s" % (argv[0], problem))
    inner = re.search(rb"decode_ms=([0-9.]+)", stdout)
    return wall_ms, cpu_ms, rss_mb, float(inner.group(1)) if inner else None


def parse_rounds(text):
    rounds = {}
    for item in filter(None, (text or "").split(",")):
        name, _, count = item.partition("=")
        rounds[name] = int(count)
    return rounds


def print_summary(results):
    """One table of every input: ours, its decode floor in the same run, the ratio,
    the peers; then the line against the square of the same pixel count."""
    if not results:
        return
    print("\n== summary (medians of whole processes, wall ms; CPU ms and CPU ratios in brackets; this run;"
          " load average %.2f %.2f %.2f)" % os.getloadavg())
    print("| input | ours | floor (decode, same run) | ours / floor (CPU) | peak RSS | peers (CPU ratio) |")
    print("|---|---|---|---|---|---|")
    for name, r in results.items():
        med = r["median_ms"]
        cpu = {t: statistics.median(v) for t, v in r["cpu_ms"].items()}
        floor = r["floor"]
        peers = ", ".join("%s %.0f ms (%.0f), %.1fx (%.1fx)" % (t, med[t], cpu[t], med[t] / med[OURS],
                                                                 cpu[t] / cpu[OURS])
                          for t in med if t not in (OURS, DECODE, ROWS))
        print("| %s | %.0f ms (%.0f) | %s %.0f ms (%.0f) | %.2fx (%.2fx) | %.1f MB | %s |" % (
            name, med[OURS], cpu[OURS], floor, med[floor], cpu[floor], med[OURS] / med[floor],
            cpu[OURS] / cpu[floor], r["peak_rss_mb"][OURS], peers or "-"))
    pairs = [(line, square) for line, square in SAME_PIXELS if line in results and square in results]
    if pairs:
        print("\n| line | square (same pixel count) | line ms (CPU) | square ms (CPU) | wall ratio | CPU ratio |")
        print("|---|---|---|---|---|---|")
    for line, square in pairs:
        a, b = results[line], results[square]
        cpu_a = statistics.median(a["cpu_ms"][OURS])
        cpu_b = statistics.median(b["cpu_ms"][OURS])
        print("| %s | %s | %.0f (%.0f) | %.0f (%.0f) | %.2fx | %.2fx |" % (
            line, square, a["median_ms"][OURS], cpu_a, b["median_ms"][OURS], cpu_b,
            a["median_ms"][OURS] / b["median_ms"][OURS], cpu_a / cpu_b if cpu_b else float("nan")))
    if pairs:
        print("(goal: each ratio about 1x)")
    longer = [(a, b, n) for a, b, n in LONGER if a in results and b in results]
    for long_line, short_line, pixels in longer:
        a, b = results[long_line], results[short_line]
        cpu_a = statistics.median(a["cpu_ms"][OURS])
        cpu_b = statistics.median(b["cpu_ms"][OURS])
        print("\n%s has %dx the pixels of %s: %.0f ms (CPU %.0f), %.1fx the time (CPU %.1fx); per pixel %.2fx"
              " (CPU %.2fx; goal at most about 1x)" % (
                  long_line, pixels, short_line, a["median_ms"][OURS], cpu_a, a["median_ms"][OURS] / b["median_ms"][OURS],
                  cpu_a / cpu_b, a["median_ms"][OURS] / b["median_ms"][OURS] / pixels, cpu_a / cpu_b / pixels))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--inputs", required=True)
    ap.add_argument("--rounds", default=os.environ.get("VELLUMET_BENCH_ROUNDS", ""),
                    help="per-input round counts, e.g. logo1024.png=5,big8000.png=1")
    ap.add_argument("--only", default="", help="comma-separated input names to run")
    ap.add_argument("--json", help="also write every measurement here")
    args = ap.parse_args()

    all_tools = tools(args.build)
    for peer in ("ImageMagick", "Pillow", "sharp"):
        if peer not in all_tools:
            print("side-by-side: %s not available, skipped (run scripts/setup.sh)" % peer)
    rounds_override = parse_rounds(args.rounds)
    only = set(filter(None, args.only.split(",")))
    results = {}
    all_met = True

    for name, default_rounds, peer_targets, floor, floor_cap, rss_cap in INPUTS:
        if only and name not in only:
            continue
        src = os.path.abspath(os.path.join(args.inputs, name))
        rounds = rounds_override.get(name, default_rounds)
        names = [t for t in all_tools if peer_targets or t in (OURS, DECODE, ROWS)]
        samples = {t: [] for t in names}
        cpu = {t: [] for t in names}
        rss = {t: [] for t in names}
        inner = {DECODE: [], ROWS: []}
        print("\n%s: %d rounds of %s" % (name, rounds, ", ".join(names)), flush=True)
        for r in range(rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for tool in order:
                with tempfile.TemporaryDirectory(prefix="vellumet-sbs-") as work:
                    argv, output = all_tools[tool](src, work)
                    wall, cpu_ms, peak, decode_ms = run_once(argv, output, work)
                samples[tool].append(wall)
                cpu[tool].append(cpu_ms)
                rss[tool].append(peak)
                if decode_ms is not None:
                    inner[tool].append(decode_ms)
            print("  round %d/%d: %s" % (r + 1, rounds, "  ".join("%s %.0f" % (t, samples[t][-1]) for t in names)),
                  flush=True)

        med = {t: statistics.median(samples[t]) for t in names}
        ours = med[OURS]
        # CPU time (user + system, all threads) is printed beside the wall time: on a
        # busy machine it moves less, but it counts every thread of a multi-threaded peer.
        print("\n  %-12s %10s %10s %10s %14s %10s %12s" % ("tool", "median ms", "min ms", "max ms", "vs Vellumet",
                                                         "peak RSS", "CPU ms (med)"))
        for t in names:
            if t == OURS:
                rel = "1.00x"
            elif t in (DECODE, ROWS):
                rel = "ours %.2fx it" % (ours / med[t])
            else:
                rel = "%.2fx slower" % (med[t] / ours)
            print("  %-12s %10.1f %10.1f %10.1f %14s %7.1f MB %12.0f" % (t, med[t], min(samples[t]), max(samples[t]),
                                                                       rel, max(rss[t]), statistics.median(cpu[t])))
        for t in (DECODE, ROWS):
            if inner[t]:
                print("  %s in-process (no start-up): median %.1f ms" % (t, statistics.median(inner[t])))

        checks = []
        for peer, want in peer_targets.items():
            if peer in med:
                got = med[peer] / ours
                checks.append(("%.1fx faster than %s (target %gx)" % (got, peer, want), got >= want))
        over = ours / med[floor]
        if floor_cap is not None:
            checks.append(("%.2fx the %s floor (target at most %gx)" % (over, floor, floor_cap), over <= floor_cap))
        peak = max(rss[OURS])
        checks.append(("peak RSS %.1f MB (target under %d MB)" % (peak, rss_cap), peak < rss_cap))
        print("  targets:")
        for text, met in checks:
            all_met = all_met and met
            print("    [%s] %s" % ("met " if met else "MISS", text))

        results[name] = {
            "rounds": rounds,
            "floor": floor,
            "median_ms": med,
            "samples_ms": samples,
            "cpu_ms": cpu,
            "peak_rss_mb": {t: max(rss[t]) for t in names},
            "decode_in_process_ms": {t: statistics.median(v) for t, v in inner.items() if v},
            "targets": [{"text": t, "met": m} for t, m in checks],
        }

    print_summary(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    print("\nside-by-side: %s" % ("every target met" if all_met else "some targets missed (see MISS above)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
