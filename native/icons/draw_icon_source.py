#!/usr/bin/python3
"""Draws icon-source.png, the picture the program's own icon is converted from.

A rounded parchment sheet with a folded corner, and a small grid of pixel squares on it:
a picture turned into an icon. Deterministic: the same file every run.
Run with /usr/bin/python3 (needs python3-pil). icon.ico is then made from it by our own
converter: `build/release/vellumet-convert icon-source.png` writes icon-source.ico, kept as icon.ico."""
from pathlib import Path
from PIL import Image, ImageDraw

SIZE = 1024
S = 4  # drawn large, then scaled down for smooth edges

def main():
    n = SIZE * S
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    # Shadow, then the sheet.
    m = 96 * S
    d.rounded_rectangle((m + 24 * S, m + 36 * S, n - m + 24 * S, n - m + 36 * S), radius=120 * S, fill=(20, 30, 60, 90))
    d.rounded_rectangle((m, m, n - m, n - m), radius=120 * S, fill=(247, 236, 208, 255), outline=(120, 86, 40, 255), width=18 * S)
    # Folded corner: cut the sheet's corner away, then lay the flap over it.
    f = 170 * S
    e = 60 * S
    ink = (120, 86, 40, 255)
    d.polygon([(n - m - f - e, m - e), (n - m + e, m - e), (n - m + e, m + f + e)], fill=(0, 0, 0, 0))
    d.line([(n - m - f, m), (n - m, m + f)], fill=ink, width=18 * S)
    d.polygon([(n - m - f, m), (n - m, m + f), (n - m - f, m + f)], fill=(222, 200, 150, 255))
    d.line([(n - m - f, m), (n - m - f, m + f), (n - m, m + f)], fill=ink, width=12 * S, joint="curve")
    # A 4 x 4 grid of pixel squares in three blues and an amber accent.
    colors = [(36, 84, 160, 255), (64, 128, 208, 255), (120, 176, 232, 255), (232, 150, 40, 255)]
    cell = 120 * S
    gap = 16 * S
    x0 = (n - (4 * cell + 3 * gap)) // 2
    y0 = x0 + 40 * S
    for r in range(4):
        for c in range(4):
            col = colors[3] if (r, c) in ((0, 3), (1, 2)) else colors[(r + c) % 3]
            x, y = x0 + c * (cell + gap), y0 + r * (cell + gap)
            d.rounded_rectangle((x, y, x + cell, y + cell), radius=18 * S, fill=col)
    img = img.resize((SIZE, SIZE), Image.LANCZOS)
    img.save(Path(__file__).with_name("icon-source.png"), optimize=True)

if __name__ == "__main__":
    main()
