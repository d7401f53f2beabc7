#!/usr/bin/python3
"""What the flows need from the X display, through tests/x11.py (libX11 and PIL):

  x11_tool.py shot DISPLAY WINDOW PATH          the window's pixels into a PNG
  x11_tool.py close DISPLAY WINDOW              asks the window to close, as a window manager does
  x11_tool.py find PAGE_PNG SHOT_PNG            where the page's picture shows in the window's, and
                                                how far off its pixels are there (JSON)"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent))
import x11  # noqa: E402

# Sample points of the page compared at each place tried: enough to tell the page from a
# blank or stale area, few enough to try every place the client area can start at.
SAMPLES = 24


def find(page_path, shot_path):
    from PIL import Image
    page = Image.open(page_path).convert("RGB")
    shot = Image.open(shot_path).convert("RGB")
    pw, ph = page.size
    sw, sh = shot.size
    if pw > sw or ph > sh:
        return {"found": False, "why": "the window (%dx%d) is smaller than the page (%dx%d)" % (sw, sh, pw, ph)}
    points = [(pw * (i + 1) // (SAMPLES + 1), ph * (j + 1) // (SAMPLES + 1)) for i in range(SAMPLES) for j in range(SAMPLES)]
    want = [page.getpixel(p) for p in points]
    spixels = shot.load()
    best = None
    for dy in range(0, sh - ph + 1):
        for dx in range(0, sw - pw + 1):
            total = 0
            for (x, y), (r, g, b) in zip(points, want):
                sr, sg, sb = spixels[x + dx, y + dy]
                total += abs(sr - r) + abs(sg - g) + abs(sb - b)
                if best is not None and total >= best[0]:
                    break
            if best is None or total < best[0]:
                best = (total, dx, dy)
    total, dx, dy = best
    return {"found": True, "x": dx, "y": dy, "meanDifference": total / (3 * len(points)),
            "pageColours": len(set(want))}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, args = sys.argv[1], sys.argv[2:]
    if command == "shot" and len(args) == 3:
        x11.screenshot(args[0], args[1], args[2])
    elif command == "close" and len(args) == 2:
        x11.send_close(args[0], args[1])
    elif command == "find" and len(args) == 2:
        print(json.dumps(find(*args)))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
