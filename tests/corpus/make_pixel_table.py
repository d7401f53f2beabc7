#!/usr/bin/python3
"""Writes tests/corpus/pixels.tsv: what an independent decoder (Pillow) sees in every
strict decode row of tests/data/corpus/MANIFEST.tsv. The corpus test compares our
decoded pixels, converted to 8-bit RGBA, with these rows.

Run it once after adding strict decode rows to the manifest (Debian: python3-pil):
    /usr/bin/python3 tests/corpus/make_pixel_table.py

Every picture is compared as 8-bit RGBA, with the colour of fully transparent pixels
set to 0: decoders are free to leave any colour there and icons never show it.

Each row carries two things, and the test uses one of them:
  - hash: FNV-1a 64 over the RGBA bytes, row by row. Used when `tolerance` is 0 and our
    decoder delivers 8 bits per channel: then both decoders must agree on every byte.
  - grid: the picture cut into at most 8 x 8 cells (cell edges at i * size / cells),
    each cell's rounded mean per channel. Used for lossy formats, where two correct
    decoders may differ by a few levels per pixel (IDCT and upsampling choices), and
    for sources of more than 8 bits, where the reduction to 8 bits may round differently
    (truncation versus rounding: one level). A hash cannot carry a tolerance; cell means
    can, and they still tell red from blue, a flipped picture or a shifted row band.
    Every cell channel must lie within `tolerance` of ours.

Rows that Pillow cannot decode, or where the two decoders disagree by design, are
written as `skip` with the reason; the test accepts nothing else as a reason to skip.
Rows where the decoders differ by a known rounding get a tolerance and its reason
(last column).
"""

import os
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "data", "corpus")
OUT = os.path.join(HERE, "pixels.tsv")

GRID = 8
LOSSY_TOLERANCE = 3

# Formats this Pillow (9.4, Debian 12) has no reader for. They are still compared
# pairwise against other formats in the corpus test.
UNREADABLE = {
    "exr": "Pillow has no OpenEXR reader",
    "hdr": "Pillow has no Radiance HDR reader",
    "farbfeld": "Pillow has no farbfeld reader",
    "qoi": "Pillow 9.4 has no QOI reader",
}

# Rows where the decoders disagree by design, each with the reason.
DISAGREE = {
    "gif/anim_issue_1455_undersized.gif":
        "we yield the first frame on its 100 x 100 logical screen; Pillow gives the 50 x 50 frame",
    "png/tbbn0g04.png":
        "Pillow compares the tRNS grey level with samples already widened to 8 bits, so in this "
        "4-bit picture it makes the wrong grey transparent",
    "tga/rgba16.tga":
        "Pillow drops the alpha bit of a 16-bit TGA whose descriptor declares one alpha bit; we keep it",
}

# Rows compared on the cell grid because the decoders round differently, with the reason.
ROUNDING = {
    "bmp/g_rgb16.bmp": (7, "Pillow widens 5-bit channels by shifting (31 -> 248); we repeat the top bits (31 -> 255)"),
    "bmp/g_rgb16_565pal.bmp": (7, "Pillow widens 5- and 6-bit channels by shifting; we repeat the top bits"),
    "bmp/v4_r5_g6_b5.bmp": (7, "Pillow widens 5- and 6-bit channels by shifting; we repeat the top bits"),
    "tiff/libtiff_strike.tif": (2, "premultiplied alpha: the two decoders undo it with different rounding"),
}


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xffffffffffffffff
    return h


def rgba8(im):
    """Pillow's picture as 8-bit RGBA bytes, whatever its mode."""
    if im.mode in ("I", "I;16", "I;16B", "I;16L", "F"):
        # Grey deeper than 8 bits: scale from the source's range (PNG/PNM/TIFF 16-bit).
        values = list(im.getdata())
        top = 65535.0
        grey = bytes(max(0, min(255, int(v * 255.0 / top + 0.5))) for v in values)
        out = bytearray()
        for g in grey:
            out += bytes((g, g, g, 255))
        return bytes(out)
    return im.convert("RGBA").tobytes()


def clear_transparent(data):
    out = bytearray(data)
    for i in range(0, len(out), 4):
        if out[i + 3] == 0:
            out[i] = out[i + 1] = out[i + 2] = 0
    return bytes(out)


def grid(data, width, height):
    cols, rows = min(GRID, width), min(GRID, height)
    cells = []
    for j in range(rows):
        y0, y1 = j * height // rows, (j + 1) * height // rows
        for i in range(cols):
            x0, x1 = i * width // cols, (i + 1) * width // cols
            sums = [0, 0, 0, 0]
            for y in range(y0, y1):
                base = (y * width + x0) * 4
                for k in range(base, base + (x1 - x0) * 4, 4):
                    for c in range(4):
                        sums[c] += data[k + c]
            n = (x1 - x0) * (y1 - y0)
            cells.append(",".join(str((2 * s + n) // (2 * n)) for s in sums))
    return f"{cols}x{rows}:" + ";".join(cells)


def is_lossy(path, fmt):
    if fmt == "jpeg":
        return True
    if fmt == "tiff":
        with Image.open(path) as im:
            return im.info.get("compression") in ("jpeg", "tiff_jpeg")
    if fmt == "webp":
        with open(path, "rb") as f:
            return b"VP8 " in f.read()
    return False


def manifest():
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    header = lines[0].split("\t")
    for line in lines[1:]:
        if line:
            cells = line.split("\t")
            cells += [""] * (len(header) - len(cells))
            yield dict(zip(header, cells))


def main():
    out = ["path\tkind\twidth\theight\ttolerance\thash\tgrid_or_reason\tnote"]
    for row in manifest():
        if row["expected"] != "decode" or row["strict"] != "yes":
            continue
        path, fmt = row["path"], row["format"]
        full = os.path.join(CORPUS, path)
        reason = UNREADABLE.get(fmt) or DISAGREE.get(path)
        if reason:
            out.append(f"{path}\tskip\t\t\t\t\t{reason}")
            continue
        with Image.open(full) as im:
            im.seek(0)
            im.load()
            width, height = im.size
            data = clear_transparent(rgba8(im))
        tolerance, note = ROUNDING.get(path, (LOSSY_TOLERANCE if is_lossy(full, fmt) else 0, ""))
        out.append(f"{path}\tpixels\t{width}\t{height}\t{tolerance}\t{fnv1a64(data):016x}\t"
                   f"{grid(data, width, height)}\t{note}")
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print(f"{len(out) - 1} rows written to {os.path.relpath(OUT)}", file=sys.stderr)


if __name__ == "__main__":
    main()
