#!/usr/bin/env python3
"""Makes a broad set of pictures that are not in the corpus, in every supported
format and in the variants each format allows (bit depths, colour types, codecs,
layouts, orientations), plus truncated and corrupted copies of some of them, adds
raster files found under /usr/share, and converts them all with the Linux and the
Windows converter tool, requiring the same outcome from both (compare_corpus.py's
rules: byte-identical icons, the same failures).

usage: compare_generated.py [--keep DIR] [--share-limit N] LINUX_TOOL WINDOWS_TOOL

The pictures are made with Pillow (python3-pil), ImageMagick, libtiff-tools, webp,
libjpeg-turbo-progs, netpbm and openexr (`scripts/setup.sh windows` installs them); a
recipe whose tool is missing or refuses (a codec that does not fit the picture) is
counted as skipped, not as a difference. With --keep the set is
left in DIR, each file's recipe in DIR/RECIPES.tsv.
The Windows tool runs under wine ($WINE, default wine).
"""
import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_corpus  # noqa: E402

try:
    from PIL import Image
except ImportError:
    # Pillow is Debian's (python3-pil); a python3 earlier on PATH may not see it.
    DEBIAN_PYTHON = "/usr/bin/python3"
    if os.path.exists(DEBIAN_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    sys.exit("compare_generated.py needs Pillow: install python3-pil (scripts/setup.sh windows)")

# The real ImageMagick, not a wrapper earlier on PATH that may change what it writes.
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
W, H = 97, 71  # odd on purpose: partial strips, tiles, blocks and bytes


# --- The pictures' content -----------------------------------------------------------

def rgba_at(x, y, w=W, h=H):
    """A picture with gradients, a hard edge, a soft alpha ramp and a transparent hole,
    in 0..1 floats."""
    r = x / max(1, w - 1)
    g = y / max(1, h - 1)
    b = 0.5 + 0.5 * math.sin((x + 2 * y) / 7.0)
    a = 1.0
    cx, cy = w * 0.62, h * 0.45
    d = math.hypot(x - cx, y - cy)
    if d < h * 0.18:
        a = 0.0
    elif d < h * 0.30:
        a = (d - h * 0.18) / (h * 0.12)
    if x < w // 5:
        r, g, b = 1.0, 0.1, 0.1
    return r, g, b, a


def pixels(w=W, h=H):
    return [[rgba_at(x, y, w, h) for x in range(w)] for y in range(h)]


def q(v, maxval):
    return max(0, min(maxval, int(round(v * maxval))))


def grey_of(p):
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]


def photo(w, h, seed):
    """A smooth, noisy RGB picture: what lossy codecs are made for."""
    rnd = random.Random(seed)
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            n = rnd.randint(-12, 12)
            px[x, y] = (q(0.5 + 0.5 * math.sin(x / 23.0) + n / 255, 255),
                        q(0.5 + 0.5 * math.cos(y / 17.0) + n / 255, 255),
                        q((x + y) / (w + h) + n / 255, 255))
    return img


def pil_rgba(w=W, h=H):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y, row in enumerate(pixels(w, h)):
        for x, p in enumerate(row):
            px[x, y] = tuple(q(c, 255) for c in p)
    return img


# --- Writers for the formats done by hand ----------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def png_filter(raw_rows, bpp):
    """Each row with a different filter type in turn, so every unfiltering path runs."""
    out = bytearray()
    prev = bytes(len(raw_rows[0]))
    for i, row in enumerate(raw_rows):
        ft = i % 5
        f = bytearray(len(row))
        for j, v in enumerate(row):
            a = row[j - bpp] if j >= bpp else 0
            b = prev[j]
            c = prev[j - bpp] if j >= bpp else 0
            if ft == 0:
                pred = 0
            elif ft == 1:
                pred = a
            elif ft == 2:
                pred = b
            elif ft == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            f[j] = (v - pred) & 0xff
        out.append(ft)
        out += f
        prev = row
    return bytes(out)


def pack_bits(values, depth):
    out = bytearray()
    acc = nbits = 0
    for v in values:
        acc = (acc << depth) | v
        nbits += depth
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xff)
    if nbits:
        out.append((acc << (8 - nbits)) & 0xff)
    return bytes(out)


def png_file(ctype, depth, w=W, h=H, trns=False, gamma=False):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    maxval = (1 << depth) - 1
    px = pixels(w, h)
    chunks = [png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0))]
    if gamma:
        chunks.append(png_chunk(b"gAMA", struct.pack(">I", 45455)))
    rows = []
    if ctype == 3:
        n = 1 << depth
        palette = [(q(i / (n - 1), 255), q(1 - i / (n - 1), 255), q(0.5 * i / (n - 1), 255)) for i in range(n)]
        chunks.append(png_chunk(b"PLTE", b"".join(bytes(c) for c in palette)))
        if trns:
            chunks.append(png_chunk(b"tRNS", bytes([0, 128] + [255] * min(4, n - 2))))
        for row in px:
            rows.append(pack_bits([q(grey_of(p), n - 1) for p in row], depth))
    else:
        if trns and ctype == 0:
            chunks.append(png_chunk(b"tRNS", struct.pack(">H", maxval)))
        if trns and ctype == 2:
            chunks.append(png_chunk(b"tRNS", struct.pack(">HHH", maxval, q(0.1, maxval), q(0.1, maxval))))
        for row in px:
            vals = []
            for p in row:
                if ctype in (0, 4):
                    vals.append(q(grey_of(p), maxval))
                else:
                    vals += [q(p[0], maxval), q(p[1], maxval), q(p[2], maxval)]
                if ctype in (4, 6):
                    vals.append(q(p[3], maxval))
            if depth == 16:
                rows.append(b"".join(struct.pack(">H", v) for v in vals))
            else:
                rows.append(pack_bits(vals, depth))
    bpp = max(1, channels * depth // 8)
    chunks.append(png_chunk(b"IDAT", zlib.compress(png_filter(rows, bpp), 9)))
    chunks.append(png_chunk(b"IEND", b""))
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks)


def bmp_file(bpp, header=40, top_down=False, compression=0, masks=None, palette_size=None, rle_data=None):
    """A Windows bitmap; masks gives BI_BITFIELDS (R, G, B[, A]) for 16 and 32 bits."""
    px = pixels()
    w, h = W, H
    palette = b""
    n_colors = 0
    if bpp <= 8:
        n_colors = palette_size or (1 << bpp)
        entry = 3 if header == 12 else 4
        for i in range(n_colors):
            t = i / max(1, n_colors - 1)
            palette += bytes([q(t, 255), q(1 - t, 255), q(0.5 + 0.5 * t, 255)] + ([0] if entry == 4 else []))
    if rle_data is not None:
        data = rle_data
    else:
        data = bytearray()
        order = range(h) if top_down else range(h - 1, -1, -1)
        for y in order:
            row = px[y]
            if bpp <= 8:
                line = pack_bits([min(n_colors - 1, q(grey_of(p), n_colors - 1)) for p in row], bpp)
            elif bpp == 16:
                line = b""
                rm, gm, bm = masks[:3] if masks else (0x7c00, 0x03e0, 0x001f)
                for p in row:
                    v = 0
                    for c, m in zip(p[:3], (rm, gm, bm)):
                        shift = (m & -m).bit_length() - 1
                        v |= (q(c, m >> shift) << shift)
                    if masks and len(masks) > 3 and masks[3]:
                        m = masks[3]
                        shift = (m & -m).bit_length() - 1
                        v |= q(p[3], m >> shift) << shift
                    line += struct.pack("<H", v)
            elif bpp == 24:
                line = b"".join(bytes([q(p[2], 255), q(p[1], 255), q(p[0], 255)]) for p in row)
            else:
                line = b"".join(bytes([q(p[2], 255), q(p[1], 255), q(p[0], 255), q(p[3], 255)]) for p in row)
            line = bytes(line)
            data += line + bytes((-len(line)) % 4)
        data = bytes(data)
    extra = b""
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bpp)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bpp, compression, len(data),
                           2835, 2835, n_colors if palette_size else 0, 0)
        if header >= 52 or (compression == 3 and header == 40):
            m = list(masks or (0, 0, 0, 0)) + [0] * 4
            mask_bytes = struct.pack("<IIII", *m[:4])
            if header == 40:
                extra = mask_bytes[:12]  # BI_BITFIELDS after a plain info header
            else:
                info += mask_bytes
        if header > len(info):
            rest = bytearray(header - len(info))
            if header >= 108:
                rest[0:4] = b"BGRs"[::-1]  # LCS_sRGB, little-endian 'sRGB'
            info += bytes(rest)
    offset = 14 + len(info) + len(extra) + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    return head + info + extra + palette + data


def rle8_image(with_delta):
    """Palette indices as BI_RLE8: runs, absolute runs, end of lines, and (optionally)
    a delta that leaves pixels undefined."""
    out = bytearray()
    for y in range(H):
        x = 0
        if with_delta and y == 10:
            out += bytes([0, 2, 5, 1])  # skip 5 right, 1 down
            continue
        while x < W:
            n = min(W - x, 20)
            if (x // 20 + y) % 2:
                out += bytes([n, (x + y) % 16])
            else:
                k = max(3, min(n, 9))
                if k > n:
                    out += bytes([n, 3])
                else:
                    vals = [(x + i + y) % 16 for i in range(k)]
                    out += bytes([0, k] + vals + ([0] if k % 2 else []))
                    n = k
            x += n
        out += bytes([0, 0])
    out += bytes([0, 1])
    return bytes(out)


def rle4_image():
    out = bytearray()
    for y in range(H):
        x = 0
        while x < W:
            n = min(W - x, 16)
            if (x // 16 + y) % 2:
                out += bytes([n, ((y % 16) << 4) | ((y + 3) % 16)])
            elif n >= 3:
                vals = [(x + i) % 16 for i in range(n)]
                packed = bytes(((vals[i] << 4) | (vals[i + 1] if i + 1 < n else 0)) for i in range(0, n, 2))
                out += bytes([0, n]) + packed + (b"\0" if len(packed) % 2 else b"")
            else:
                out += bytes([n, 0x12])
            x += n
        out += bytes([0, 0])
    out += bytes([0, 1])
    return bytes(out)


def tga_file(kind, bpp, origin_top=False, origin_right=False, rle=False, alpha_bits=None, footer=False, ident=b""):
    """kind: 'map' (colour-mapped), 'true' or 'grey'."""
    px = pixels()
    img_type = {"map": 1, "true": 2, "grey": 3}[kind] + (8 if rle else 0)
    cmap = b""
    cmap_spec = struct.pack("<HHB", 0, 0, 0)
    if kind == "map":
        cmap = b"".join(bytes([q(i / 255, 255), q(1 - i / 255, 255), q(0.3, 255)]) for i in range(256))
        cmap_spec = struct.pack("<HHB", 0, 256, 24)
    if alpha_bits is None:
        alpha_bits = {32: 8, 16: 1}.get(bpp, 0) if kind == "true" else (8 if bpp == 16 else 0)
    desc = alpha_bits | (0x20 if origin_top else 0) | (0x10 if origin_right else 0)
    head = struct.pack("<BBB", len(ident), 1 if kind == "map" else 0, img_type) + cmap_spec + \
        struct.pack("<HHHHBB", 0, 0, W, H, bpp, desc) + ident + cmap
    rows = range(H) if origin_top else range(H - 1, -1, -1)
    pixel_list = []
    for y in rows:
        cols = range(W - 1, -1, -1) if origin_right else range(W)
        for x in cols:
            p = px[y][x]
            if kind == "map":
                pixel_list.append(bytes([q(grey_of(p), 255)]))
            elif kind == "grey":
                pixel_list.append(bytes([q(grey_of(p), 255)] + ([q(p[3], 255)] if bpp == 16 else [])))
            elif bpp == 16 or bpp == 15:
                v = (q(p[0], 31) << 10) | (q(p[1], 31) << 5) | q(p[2], 31) | ((0x8000 if p[3] >= 0.5 else 0)
                                                                          if alpha_bits else 0)
                pixel_list.append(struct.pack("<H", v))
            else:
                pixel_list.append(bytes([q(p[2], 255), q(p[1], 255), q(p[0], 255)] +
                                        ([q(p[3], 255)] if bpp == 32 else [])))
    data = bytearray()
    if rle:
        # Packets never cross a row: the strictest reading of the format.
        for r in range(H):
            row = pixel_list[r * W:(r + 1) * W]
            i = 0
            while i < W:
                j = i + 1
                while j < W and j - i < 128 and row[j] == row[i]:
                    j += 1
                if j - i >= 2:
                    data += bytes([0x80 | (j - i - 1)]) + row[i]
                    i = j
                else:
                    j = i + 1
                    while j < W and j - i < 128 and (j + 1 >= W or row[j] != row[j + 1]):
                        j += 1
                    data += bytes([j - i - 1]) + b"".join(row[i:j])
                    i = j
    else:
        data = b"".join(pixel_list)
    tail = b""
    if footer:
        tail = struct.pack("<II", 0, 0) + b"TRUEVISION-XFILE.\0"
    return head + bytes(data) + tail


def dds_file(fourcc=None, bpp=32, masks=(0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000), flags=0x41,
             mipmaps=1, dx10=None):
    px = pixels(96, 64)  # blocks of four
    w, h = 96, 64
    pf_flags = 0x4 if fourcc else flags
    pf = struct.pack("<II4sIIIII", 32, pf_flags, fourcc or b"\0\0\0\0", 0 if fourcc else bpp, *(
        (0, 0, 0, 0) if fourcc else masks))
    caps = 0x1000 | (0x400008 if mipmaps > 1 else 0)
    hdr_flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x20000 if mipmaps > 1 else 0) | (0x80000 if fourcc else 0x8)
    pitch = 0 if fourcc else w * bpp // 8
    head = b"DDS " + struct.pack("<IIIIIII", 124, hdr_flags, h, w, pitch, 0, mipmaps) + bytes(44) + pf + \
        struct.pack("<IIIII", caps, 0, 0, 0, 0)
    if dx10 is not None:
        head += struct.pack("<IIIII", dx10, 3, 0, 1, 0)
    data = bytearray()
    lw, lh = w, h
    for _ in range(mipmaps):
        if fourcc in (b"DXT1", b"DXT3", b"DXT5"):
            for by in range(0, lh, 4):
                for bx in range(0, lw, 4):
                    block = [px[min(h - 1, (by + j) * h // lh)][min(w - 1, (bx + i) * w // lw)]
                             for j in range(4) for i in range(4)]
                    data += dxt_block(fourcc, block)
        else:
            for y in range(lh):
                for x in range(lw):
                    p = px[y * h // lh][x * w // lw]
                    v = 0
                    for c, m in zip(p, masks):
                        if m:
                            shift = (m & -m).bit_length() - 1
                            v |= q(c, m >> shift) << shift
                    data += v.to_bytes(bpp // 8, "little")
        lw, lh = max(1, lw // 2), max(1, lh // 2)
    return head + bytes(data)


def dxt_block(fourcc, block):
    def c565(p):
        return (q(p[0], 31) << 11) | (q(p[1], 63) << 5) | q(p[2], 31)
    keys = sorted(block, key=grey_of)
    bright, dark = c565(keys[-1]), c565(keys[0])
    lo, hi = grey_of(keys[0]), grey_of(keys[-1])
    # DXT1 blocks with a transparent pixel use the three-colour mode (first colour not
    # above the second), the others the four-colour one.
    three = fourcc == b"DXT1" and any(p[3] < 0.5 for p in block)
    if three:
        c0, c1 = min(bright, dark), max(bright, dark)
    else:
        if bright == dark:
            bright, dark = (bright, dark - 1) if dark > 0 else (bright + 1, dark)
        c0, c1 = max(bright, dark), min(bright, dark)
    idx = 0
    for i, p in enumerate(block):
        t = 0 if hi == lo else (grey_of(p) - lo) / (hi - lo)
        if three:
            k = 3 if p[3] < 0.5 else [0, 2, 1][min(2, int(t * 3))]
        else:
            k = [1, 3, 2, 0][min(3, int(t * 4))]
        idx |= k << (2 * i)
    colour = struct.pack("<HHI", c0, c1, idx)
    if fourcc == b"DXT1":
        return colour
    if fourcc == b"DXT3":
        alpha = pack_bits([q(p[3], 15) for p in block], 4)
        alpha = bytes(((b & 0x0f) << 4) | (b >> 4) for b in alpha)  # low nibble first
        return alpha + colour
    a0, a1 = 255, 0
    bits = 0
    for i, p in enumerate(block):
        k = round((1 - p[3]) * 7)
        code = 0 if k == 0 else (1 if k == 7 else k + 1)
        bits |= code << (3 * i)
    return bytes([a0, a1]) + bits.to_bytes(6, "little") + colour


def rgbe(p, scale):
    r, g, b = (c * scale for c in p[:3])
    m = max(r, g, b)
    if m < 1e-32:
        return bytes(4)
    mant, e = math.frexp(m)
    f = mant * 256.0 / m
    return bytes([int(r * f), int(g * f), int(b * f), e + 128])


def hdr_file(rle, orientation="-Y {h} +X {w}", magic=b"#?RADIANCE", exposure=False, w=W, h=H):
    px = pixels(w, h)
    head = magic + b"\nFORMAT=32-bit_rle_rgbe\n" + (b"EXPOSURE=2.0\n" if exposure else b"") + b"\n" + \
        orientation.format(w=w, h=h).encode() + b"\n"
    data = bytearray()
    for row in px:
        scan = [rgbe(p, 4.0 * p[3] + 0.01) for p in row]
        if rle and 8 <= w < 32768:
            data += bytes([2, 2, w >> 8, w & 0xff])
            for c in range(4):
                comp = bytes(s[c] for s in scan)
                i = 0
                while i < w:
                    j = i + 1
                    while j < w and j - i < 127 and comp[j] == comp[i]:
                        j += 1
                    if j - i > 2:
                        data += bytes([128 + j - i, comp[i]])
                        i = j
                    else:
                        j = min(w, i + 128)
                        k = i
                        while k < j and not (k + 2 < w and comp[k] == comp[k + 1] == comp[k + 2]):
                            k += 1
                        k = max(k, i + 1)
                        data += bytes([k - i]) + comp[i:k]
                        i = k
        else:
            data += b"".join(scan)
    return head + bytes(data)


def exr_compress(raw, method):
    if method == 0:
        return raw
    # Bytes split into two halves, then differences: the library's own preparation.
    t = bytearray(len(raw))
    half = (len(raw) + 1) // 2
    t[0:half] = raw[0::2]
    t[half:] = raw[1::2]
    prev = t[0] if t else 0
    for i in range(1, len(t)):
        cur = t[i]
        t[i] = (cur - prev + 128 + 256) & 0xff
        prev = cur
    if method == 1:
        out = bytearray()
        i, n = 0, len(t)
        while i < n:
            j = i + 1
            while j < n and t[j] == t[i] and j - i < 128:
                j += 1
            if j - i >= 3:
                out += bytes([j - i - 1, t[i]])
                i = j
                continue
            j = i
            while j < n and j - i < 127 and not (j + 2 < n and t[j] == t[j + 1] == t[j + 2]):
                j += 1
            j = max(j, i + 1)
            out += bytes([(-(j - i)) & 0xff]) + t[i:j]
            i = j
        packed = bytes(out)
    else:
        packed = zlib.compress(bytes(t), 6)
    return packed if len(packed) < len(raw) else raw


def exr_attr(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value


def exr_file(channels="RGBA", ptype=1, compression=0, decreasing=False, origin=(0, 0), w=W, h=H):
    """Scan-line OpenEXR: ptype 0 uint, 1 half, 2 float; compression 0 none, 1 RLE,
    2 ZIPS, 3 ZIP."""
    px = pixels(w, h)
    names = sorted(channels)
    chlist = b"".join(n.encode() + b"\0" + struct.pack("<iBBBBii", ptype, 0, 0, 0, 0, 1, 1) for n in names) + b"\0"
    x0, y0 = origin
    box = struct.pack("<iiii", x0, y0, x0 + w - 1, y0 + h - 1)
    head = struct.pack("<ii", 20000630, 2) + \
        exr_attr("channels", "chlist", chlist) + \
        exr_attr("compression", "compression", bytes([compression])) + \
        exr_attr("dataWindow", "box2i", box) + \
        exr_attr("displayWindow", "box2i", box) + \
        exr_attr("lineOrder", "lineOrder", bytes([1 if decreasing else 0])) + \
        exr_attr("pixelAspectRatio", "float", struct.pack("<f", 1.0)) + \
        exr_attr("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0)) + \
        exr_attr("screenWindowWidth", "float", struct.pack("<f", 1.0)) + b"\0"
    lines = 16 if compression == 3 else 1
    fmt = {0: "<I", 1: "<e", 2: "<f"}[ptype]
    chunks = []
    for start in range(0, h, lines):
        raw = bytearray()
        for y in range(start, min(h, start + lines)):
            for n in names:
                for p in px[y]:
                    v = {"R": p[0] * 2.0, "G": p[1], "B": p[2], "A": p[3], "Y": grey_of(p)}[n]
                    raw += struct.pack(fmt, int(v * 1000) if ptype == 0 else v)
        data = exr_compress(bytes(raw), compression)
        chunks.append(struct.pack("<ii", y0 + start, len(data)) + data)
    if decreasing:
        chunks.reverse()
    offsets = []
    pos = len(head) + 8 * len(chunks)
    for c in chunks:
        offsets.append(pos)
        pos += len(c)
    if decreasing:
        offsets.reverse()  # the table stays in y order
    return head + b"".join(struct.pack("<Q", o) for o in offsets) + b"".join(chunks)


def farbfeld_file(w=W, h=H):
    out = bytearray(b"farbfeld" + struct.pack(">II", w, h))
    for row in pixels(w, h):
        for p in row:
            out += struct.pack(">HHHH", *(q(c, 65535) for c in p))
    return bytes(out)


def qoi_file(channels=4, colorspace=0, w=W, h=H, flat=False):
    out = bytearray(b"qoif" + struct.pack(">IIBB", w, h, channels, colorspace))
    index = [(0, 0, 0, 0)] * 64
    prev = (0, 0, 0, 255)
    run = 0
    flat_px = []
    for y, row in enumerate(pixels(w, h)):
        for x, p in enumerate(row):
            c = tuple(q(v, 255) for v in p)
            if flat and (x // 9) % 2:
                c = (c[0], 40, 40, c[3])
            if channels == 3:
                c = c[:3] + (255,)
            flat_px.append(c)
    for n, c in enumerate(flat_px):
        if c == prev:
            run += 1
            if run == 62 or n == len(flat_px) - 1:
                out.append(0xc0 | (run - 1))
                run = 0
            continue
        if run:
            out.append(0xc0 | (run - 1))
            run = 0
        h_ = (c[0] * 3 + c[1] * 5 + c[2] * 7 + c[3] * 11) % 64
        if index[h_] == c:
            out.append(h_)
        else:
            index[h_] = c
            if c[3] == prev[3]:
                dr, dg, db = ((c[i] - prev[i] + 128) % 256 - 128 for i in range(3))
                if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                    out.append(0x40 | ((dr + 2) << 4) | ((dg + 2) << 2) | (db + 2))
                elif -32 <= dg <= 31 and -8 <= dr - dg <= 7 and -8 <= db - dg <= 7:
                    out += bytes([0x80 | (dg + 32), ((dr - dg + 8) << 4) | (db - dg + 8)])
                else:
                    out += bytes([0xfe, c[0], c[1], c[2]])
            else:
                out += bytes([0xff, c[0], c[1], c[2], c[3]])
        prev = c
    return bytes(out) + bytes(7) + b"\x01"


def pam_file(tupltype, depth, maxval, comment=False):
    channels = {"BLACKANDWHITE": 1, "GRAYSCALE": 1, "RGB": 3, "BLACKANDWHITE_ALPHA": 2,
                "GRAYSCALE_ALPHA": 2, "RGB_ALPHA": 4}[tupltype]
    assert channels == depth
    head = b"P7\n" + (b"# made by hand\n" if comment else b"") + \
        b"WIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (W, H, depth, maxval, tupltype.encode())
    out = bytearray(head)
    fmt = ">H" if maxval > 255 else ">B"
    for row in pixels():
        for p in row:
            g = grey_of(p)
            vals = {"BLACKANDWHITE": [g], "GRAYSCALE": [g], "RGB": p[:3], "BLACKANDWHITE_ALPHA": [g, p[3]],
                    "GRAYSCALE_ALPHA": [g, p[3]], "RGB_ALPHA": p}[tupltype]
            for v in vals:
                out += struct.pack(fmt, q(v, maxval))
    return bytes(out)


def plain_pnm(magic, maxval, w=W, h=H):
    out = [("P%d\n# plain, with a comment\n%d %d\n" % (magic, w, h))]
    if magic != 1:
        out.append("%d\n" % maxval)
    for row in pixels(w, h):
        vals = []
        for p in row:
            if magic == 1:
                vals.append("1" if grey_of(p) < 0.5 else "0")
            elif magic == 2:
                vals.append(str(q(grey_of(p), maxval)))
            else:
                vals += [str(q(c, maxval)) for c in p[:3]]
        out.append(" ".join(vals) + "\n")
    return "".join(out).encode()


def ico_file(entries):
    """entries: list of (size, data) where data is a PNG stream or a DIB (with mask)."""
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    table = b""
    body = b""
    for size, bpp, data in entries:
        table += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bpp, len(data), offset + len(body))
        body += data
    return head + table + body


def ico_dib(size, bpp):
    img = pil_rgba(size, size)
    px = img.load()
    n = 1 << bpp if bpp <= 8 else 0
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0, n, 0)
    palette = b"".join(bytes([q(i / max(1, n - 1), 255), 64, q(1 - i / max(1, n - 1), 255), 0]) for i in range(n))
    rows = b""
    mask = b""
    for y in range(size - 1, -1, -1):
        if bpp == 32:
            line = b"".join(bytes([px[x, y][2], px[x, y][1], px[x, y][0], px[x, y][3]]) for x in range(size))
        elif bpp == 24:
            line = b"".join(bytes([px[x, y][2], px[x, y][1], px[x, y][0]]) for x in range(size))
        else:
            line = pack_bits([(sum(px[x, y][:3]) // 3) * (n - 1) // 255 for x in range(size)], bpp)
        rows += line + bytes((-len(line)) % 4)
        m = pack_bits([1 if px[x, y][3] < 128 else 0 for x in range(size)], 1)
        mask += m + bytes((-len(m)) % 4)
    return info + palette + rows + mask


# --- Making the set --------------------------------------------------------------------

class Maker:
    def __init__(self, root):
        self.root = root
        self.src = os.path.join(root, "_sources")  # inputs of the recipes, not compared
        os.makedirs(self.src)
        self.made = []  # (relative name, recipe)
        self.skipped = []  # (relative name, reason)

    def out(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def write(self, name, data, recipe):
        with open(self.out(name), "wb") as f:
            f.write(data)
        self.made.append((name, recipe))

    def pil(self, name, image, recipe, **options):
        try:
            image.save(self.out(name), **options)
        except (OSError, ValueError, KeyError) as e:
            self.skipped.append((name, "Pillow: %s" % e))
            return
        self.made.append((name, recipe))

    def sh(self, name, command):
        """COMMAND is a shell line over the sources (run in their folder), writing {out}."""
        out = self.out(name)
        line = command.replace("{out}", "'%s'" % out)
        if line.startswith("convert "):
            line = CONVERT + line[len("convert"):]
        done = subprocess.run(line, shell=True, cwd=self.src, capture_output=True)
        if done.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
            if os.path.exists(out):
                os.remove(out)
            self.skipped.append((name, "%s: %s" % (command, done.stderr.decode("utf-8", "replace").strip()[-200:])))
            return False
        self.made.append((name, command))
        return True


def make_sources(m):
    src = m.src
    rgba = pil_rgba()
    rgba.save(os.path.join(src, "rgba.png"))
    rgba.convert("RGB").save(os.path.join(src, "rgb.png"))
    rgba.convert("RGB").save(os.path.join(src, "rgb.ppm"))
    rgba.convert("L").save(os.path.join(src, "grey.png"))
    rgba.convert("L").save(os.path.join(src, "grey.pgm"))
    rgba.convert("1").save(os.path.join(src, "bilevel.png"))
    rgba.convert("RGB").quantize(16).save(os.path.join(src, "pal16.png"))
    rgba.convert("RGB").quantize(200).save(os.path.join(src, "pal200.png"))
    with open(os.path.join(src, "rgba16.png"), "wb") as f:
        f.write(png_file(6, 16))
    with open(os.path.join(src, "rgb16.png"), "wb") as f:
        f.write(png_file(2, 16))
    with open(os.path.join(src, "grey16.png"), "wb") as f:
        f.write(png_file(0, 16))
    photo(320, 240, 1).save(os.path.join(src, "photo.ppm"))
    photo(320, 240, 1).save(os.path.join(src, "photo.png"))
    photo(1600, 1200, 2).save(os.path.join(src, "large.ppm"))
    with open(os.path.join(src, "rgba.exr"), "wb") as f:
        f.write(exr_file("RGBA", 1, 0, w=130, h=90))
    with open(os.path.join(src, "rgbf.exr"), "wb") as f:
        f.write(exr_file("RGB", 2, 0, w=130, h=90))
    with open(os.path.join(src, "yu.exr"), "wb") as f:
        f.write(exr_file("Y", 0, 0, w=130, h=90))
    frames = [pil_rgba().rotate(a) for a in (0, 30, 60)]
    frames[0].save(os.path.join(src, "anim.gif"), save_all=True, append_images=frames[1:], duration=80, loop=0,
                   disposal=2)


def make_png(m):
    for ctype, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            m.write("png/c%d_%dbit.png" % (ctype, depth), png_file(ctype, depth),
                    "by hand: colour type %d, %d bits, filter types 0-4 in turn" % (ctype, depth))
            if ctype in (0, 2, 3):
                m.write("png/c%d_%dbit_trns.png" % (ctype, depth), png_file(ctype, depth, trns=True),
                        "by hand: colour type %d, %d bits, tRNS" % (ctype, depth))
    m.write("png/c6_8bit_gamma.png", png_file(6, 8, gamma=True), "by hand: RGBA 8 bits with gAMA 1/2.2")
    m.write("png/one_pixel.png", png_file(6, 8, w=1, h=1), "by hand: 1x1 RGBA")
    m.write("png/wide_strip.png", png_file(2, 8, w=1500, h=3), "by hand: 1500x3 RGB")
    m.write("png/tall_strip.png", png_file(0, 8, w=2, h=900), "by hand: 2x900 grey")
    for name, command in (
            ("interlaced_rgba.png", "convert rgba.png -interlace PNG {out}"),
            ("interlaced_rgba16.png", "convert rgba16.png -interlace PNG {out}"),
            ("interlaced_grey.png", "convert grey.png -interlace PNG {out}"),
            ("interlaced_pal.png", "convert pal16.png -interlace PNG {out}"),
            ("png8.png", "convert rgba.png PNG8:{out}"),
            ("png24.png", "convert rgba.png PNG24:{out}"),
            ("png48.png", "convert rgb16.png PNG48:{out}"),
            ("png64.png", "convert rgba16.png PNG64:{out}"),
            ("im_grey_alpha.png", "convert rgba.png -colorspace Gray PNG:{out}"),
            ("pnmtopng_interlace.png", "pnmtopng -interlace rgb.ppm > {out}"),
            ("pnmtopng_gamma.png", "pnmtopng -gamma 0.8 rgb.ppm > {out}"),
            ("pnmtopng_alpha.png", "pngtopam -alphapam rgba.png | pamtopng > {out}"),
            ("large.png", "pnmtopng -compression 1 large.ppm > {out}"),
            ("large_interlaced.png", "pnmtopng -interlace large.ppm > {out}")):
        m.sh("png/" + name, command)
    frames = [pil_rgba().rotate(a) for a in (0, 45, 90)]
    for name in ("apng/anim.apng", "apng/anim_as.png"):
        m.pil(name, frames[0], "Pillow: three-frame APNG", format="PNG", save_all=True,
              append_images=frames[1:], duration=100, loop=0)
    m.pil("apng/anim_default_hidden.apng", frames[0], "Pillow: APNG whose default image is not a frame",
          format="PNG", save_all=True, append_images=frames[1:], default_image=True, duration=100)
    m.pil("png/pil_optimised_pal.png", pil_rgba().convert("P"), "Pillow: palette, optimize", optimize=True)
    m.pil("png/pil_la.png", pil_rgba().convert("LA"), "Pillow: LA")


def make_jpeg(m):
    for name, opts in (("q10", "-quality 10"), ("q95", "-quality 95"), ("q100", "-quality 100"),
                       ("progressive", "-progressive"), ("grey", "-grayscale"), ("grey_progressive",
                                                                                "-grayscale -progressive"),
                       ("arithmetic", "-arithmetic"), ("arith_progressive", "-arithmetic -progressive"),
                       ("optimised", "-optimize"), ("s1x1", "-sample 1x1"), ("s2x1", "-sample 2x1"),
                       ("s1x2", "-sample 1x2"), ("s4x1", "-sample 4x1"), ("s4x2", "-sample 4x2"),
                       ("restart", "-restart 1"), ("restart_blocks", "-restart 3b"), ("smooth", "-smooth 50"),
                       ("float_dct", "-dct float"), ("fast_dct", "-dct fast"), ("rgb", "-rgb"),
                       ("baseline", "-baseline -quality 5")):
        m.sh("jpeg/cjpeg_%s.jpg" % name, "cjpeg %s photo.ppm > {out}" % opts)
    m.sh("jpeg/small_odd.jpg", "cjpeg -quality 80 rgb.ppm > {out}")
    m.sh("jpeg/ext_jpeg.jpeg", "cjpeg rgb.ppm > {out}")
    m.sh("jpeg/ext_jfif.jfif", "cjpeg -progressive rgb.ppm > {out}")
    m.sh("jpeg/ext_upper.JPG", "cjpeg rgb.ppm > {out}")
    m.sh("jpeg/cmyk.jpg", "convert photo.png -colorspace CMYK {out}")
    m.sh("jpeg/ycck.jpg", "convert photo.png -colorspace CMYK -quality 70 -sampling-factor 2x2 {out}")
    m.sh("jpeg/im_grey.jpg", "convert grey.png -quality 60 {out}")
    m.sh("jpeg/large.jpg", "cjpeg -quality 85 large.ppm > {out}")
    m.sh("jpeg/large_progressive.jpg", "cjpeg -progressive large.ppm > {out}")
    m.sh("jpeg/transform_rot90.jpg", "cjpeg photo.ppm | jpegtran -rotate 90 > {out}")
    m.sh("jpeg/transform_trim.jpg", "cjpeg rgb.ppm | jpegtran -flip horizontal > {out}")
    m.pil("jpeg/pil_cmyk.jpg", photo(120, 80, 3).convert("CMYK"), "Pillow: CMYK JPEG (Adobe marker)")
    m.pil("jpeg/pil_exif.jpg", photo(120, 80, 3), "Pillow: JPEG with an EXIF orientation 6",
          exif=b"Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0")
    m.pil("jpeg/pil_icc.jpg", photo(120, 80, 3), "Pillow: JPEG with an ICC profile",
          icc_profile=b"\0" * 128 + b"\0\0\0\0")


def make_gif(m):
    m.sh("gif/anim.gif", "cp anim.gif {out}")
    m.sh("gif/interlaced.gif", "convert rgba.png -interlace GIF {out}")
    m.sh("gif/two_colours.gif", "convert rgb.png -colors 2 {out}")
    m.sh("gif/grey.gif", "convert grey.png {out}")
    m.sh("gif/transparent.gif", "convert rgba.png -channel A -threshold 50% {out}")
    m.sh("gif/anim_coalesced.gif", "convert anim.gif -coalesce {out}")
    m.sh("gif/anim_offset_frame.gif", "convert -size 80x60 xc:blue \\( rgb.png -resize 20x20 -repage +30+20 \\) "
         "-loop 0 {out}")
    m.sh("gif/from_ppm.gif", "pnmquant 256 photo.ppm | ppmtogif -interlace > {out}")
    m.sh("gif/ppmtogif_transparent.gif", "pnmquant 64 rgb.ppm | ppmtogif -transparent '#ff1a1a' > {out}")
    m.pil("gif/pil_p.gif", pil_rgba().convert("RGB").convert("P"), "Pillow: adaptive palette GIF")
    m.pil("gif/pil_transparency.gif", pil_rgba().convert("P"), "Pillow: GIF with a transparent index",
          transparency=0)
    m.pil("gif/pil_1bit.gif", pil_rgba().convert("1"), "Pillow: 1-bit GIF")
    m.pil("gif/pil_not_interlaced.gif", pil_rgba().convert("RGB").convert("P"), "Pillow: GIF, interlace off",
          interlace=False)


def make_webp(m):
    for name, opts, src in (("q5", "-q 5", "photo.png"), ("q90", "-q 90", "photo.png"),
                            ("lossless", "-lossless", "rgba.png"), ("lossless_z9", "-lossless -z 9", "rgba.png"),
                            ("near_lossless", "-near_lossless 40", "rgba.png"), ("alpha_q", "-alpha_q 30",
                                                                                  "rgba.png"),
                            ("alpha_filter", "-alpha_filter best", "rgba.png"), ("alpha_raw",
                                                                                 "-alpha_method 0", "rgba.png"),
                            ("exact", "-exact -lossless", "rgba.png"), ("sharp_yuv", "-sharp_yuv", "photo.png"),
                            ("m6", "-m 6 -q 70", "photo.png"), ("sns", "-sns 100 -f 100", "photo.png"),
                            ("nofilter", "-f 0 -sharpness 7", "photo.png"), ("segments", "-segments 1",
                                                                              "photo.png"),
                            ("preset_icon", "-preset icon", "rgba.png"), ("noalpha", "-noalpha", "rgba.png"),
                            ("grey", "", "grey.png"), ("small_odd", "-q 75", "rgb.png"),
                            ("large", "-q 60", "large.ppm"), ("partitions", "-partition_limit 100 -pass 3",
                                                              "photo.png")):
        m.sh("webp/cwebp_%s.webp" % name, "cwebp -quiet %s %s -o {out}" % (opts, src))
    m.sh("webp/anim.webp", "gif2webp -quiet anim.gif -o {out}")
    m.sh("webp/anim_lossy.webp", "gif2webp -quiet -lossy anim.gif -o {out}")
    m.sh("webp/img2webp_mixed.webp", "img2webp -loop 1 -lossless rgba.png -lossy -q 40 rgb.png -o {out}")
    m.sh("webp/im.webp", "convert rgba.png -quality 50 {out}")
    m.pil("webp/pil_lossless.webp", pil_rgba(), "Pillow: lossless WebP", lossless=True)
    m.pil("webp/pil_lossy_alpha.webp", pil_rgba(), "Pillow: lossy WebP with alpha", quality=40)


def make_pnm(m):
    for magic, maxval in ((1, 1), (2, 255), (2, 15), (2, 1000), (3, 255), (3, 65535), (3, 7)):
        ext = {1: "pbm", 2: "pgm", 3: "ppm"}[magic]
        m.write("pnm/plain_p%d_max%d.%s" % (magic, maxval, ext), plain_pnm(magic, maxval),
                "by hand: plain (ASCII) P%d, maxval %d" % (magic, maxval))
    for tupl, depth, maxval in (("BLACKANDWHITE", 1, 1), ("GRAYSCALE", 1, 255), ("GRAYSCALE", 1, 65535),
                                ("RGB", 3, 255), ("RGB", 3, 4095), ("GRAYSCALE_ALPHA", 2, 255),
                                ("GRAYSCALE_ALPHA", 2, 65535), ("RGB_ALPHA", 4, 255), ("RGB_ALPHA", 4, 65535),
                                ("BLACKANDWHITE_ALPHA", 2, 1)):
        m.write("pnm/pam_%s_%d.pam" % (tupl.lower(), maxval), pam_file(tupl, depth, maxval, comment=maxval == 255),
                "by hand: PAM %s maxval %d" % (tupl, maxval))
    for name, command in (("raw.pbm", "pngtopam bilevel.png | pamtopnm > {out}"),
                          ("raw.pgm", "cp grey.pgm {out}"), ("raw.ppm", "cp rgb.ppm {out}"),
                          ("raw16.ppm", "pnmdepth 65535 rgb.ppm > {out}"),
                          ("raw16.pgm", "pnmdepth 65535 grey.pgm > {out}"),
                          ("max100.ppm", "pnmdepth 100 rgb.ppm > {out}"), ("max3.pgm", "pnmdepth 3 grey.pgm > {out}"),
                          ("ppm_as.pnm", "cp rgb.ppm {out}"), ("pgm_as.pnm", "cp grey.pgm {out}"),
                          ("pbm_as.pnm", "pngtopam bilevel.png | pamtopnm > {out}"),
                          ("plain_netpbm.ppm", "pnmtoplainpnm rgb.ppm > {out}"),
                          ("netpbm_alpha.pam", "pngtopam -alphapam rgba.png > {out}"),
                          ("im_rgba.pam", "convert rgba.png {out}"), ("im_grey.pam", "convert grey.png {out}"),
                          ("im_rgba16.pam", "convert rgba16.png {out}"),
                          ("pam_as.pnm", "pngtopam -alphapam rgba.png > {out}"),
                          ("large.ppm", "cp large.ppm {out}")):
        m.sh("pnm/" + name, command)
    m.pil("pnm/pil_1.pbm", pil_rgba().convert("1"), "Pillow: PBM (P4)")
    m.pil("pnm/pil_l.pgm", pil_rgba().convert("L"), "Pillow: PGM (P5)")
    m.pil("pnm/pil_i16.pgm", pil_rgba().convert("L").convert("I"), "Pillow: 16-bit PGM (mode I)")


# Base TIFFs, each made once, then recoded by tiffcp with every codec that fits it.
TIFF_BASES = (
    ("bilevel", "convert bilevel.png -type Bilevel -compress None {out}"),
    ("miniswhite1", "convert bilevel.png -type Bilevel -define tiff:photometric=min-is-white -compress None {out}"),
    ("grey2", "convert grey.png -depth 2 -compress None {out}"),
    ("grey4", "convert grey.png -depth 4 -compress None {out}"),
    ("grey8", "convert grey.png -compress None {out}"),
    ("miniswhite8", "convert grey.png -define tiff:photometric=min-is-white -compress None {out}"),
    ("grey16", "convert grey16.png -depth 16 -compress None {out}"),
    ("grey_alpha8", "convert rgba.png -colorspace Gray -compress None {out}"),
    ("palette4", "convert pal16.png -type Palette -depth 4 -compress None {out}"),
    ("palette8", "convert pal200.png -type Palette -compress None {out}"),
    ("rgb8", "convert rgb.png -compress None {out}"),
    ("rgba8", "convert rgba.png -define tiff:alpha=unassociated -compress None {out}"),
    ("rgba8_assoc", "convert rgba.png -define tiff:alpha=associated -compress None {out}"),
    ("rgb16", "convert rgb16.png -depth 16 -compress None {out}"),
    ("rgba16", "convert rgba16.png -depth 16 -compress None {out}"),
    ("rgb_float", "convert rgb.png -define quantum:format=floating-point -depth 32 -compress None {out}"),
    ("rgba_float", "convert rgba.png -define quantum:format=floating-point -depth 32 -compress None {out}"),
    ("rgb_half", "convert rgb.png -define quantum:format=floating-point -depth 16 -compress None {out}"),
    ("cmyk8", "convert photo.png -colorspace CMYK -compress None {out}"),
    ("lab8", "convert rgb.png -colorspace Lab -compress None {out}"),
    ("ycbcr_jpeg", "convert rgb.png -compress JPEG {out}"),
)
TIFF_CODECS = ("none", "lzw", "lzw:2", "zip", "zip:2", "zip:3", "zip:s0", "packbits", "lzma", "lzma:2", "zstd",
               "zstd:2", "webp", "jpeg", "jpeg:r", "jbig", "g3", "g3:2d", "g4", "lerc", "lerc:s1",
               "lerc:s2", "sgilog")


def make_tiff(m):
    made_bases = []
    for base, command in TIFF_BASES:
        if m.sh("tiff/base_%s.tif" % base, command):
            made_bases.append(base)
    for base in made_bases:
        src = os.path.join(m.root, "tiff", "base_%s.tif" % base)
        for codec in TIFF_CODECS:
            tag = codec.replace(":", "_")
            # JPEG needs whole blocks of rows in a strip.
            rows = "-r 16 " if codec.startswith("jpeg") else ""
            m.sh("tiff/%s_%s.tif" % (base, tag), "tiffcp %s-c %s '%s' {out}" % (rows, codec, src))
        for layout, opts in (("tiled", "-t -w 16 -l 32"), ("planar", "-p separate"),
                             ("planar_tiled", "-p separate -t -w 32 -l 16"), ("strip1", "-r 1"),
                             ("bigtiff", "-8"), ("bigendian", "-B")):
            for codec in ("none", "lzw:2", "zip", "jpeg", "zstd", "lerc", "packbits", "webp"):
                m.sh("tiff/%s_%s_%s.tif" % (base, layout, codec.replace(":", "_")),
                     "tiffcp %s -c %s '%s' {out}" % (opts, codec, src))
    m.sh("tiff/large_rgb_tiled_jpeg.tif", "convert large.ppm -compress None _large.tif && "
         "tiffcp -t -w 256 -l 256 -c jpeg _large.tif {out}; s=$?; rm -f _large.tif; exit $s")
    m.sh("tiff/large_rgb_lzw.tif", "convert large.ppm -compress LZW {out}")
    m.sh("tiff/multipage.tif", "convert rgb.png grey.png rgba.png -adjoin {out}")
    m.sh("tiff/pyramid.tif", "convert photo.png PTIF:{out}")
    m.sh("tiff/im_fax.tif", "convert bilevel.png -compress Fax {out}")
    m.sh("tiff/im_group4_upper.TIFF", "convert bilevel.png -compress Group4 {out}")
    m.sh("tiff/ext_tiff.tiff", "convert rgb.png -compress Zip {out}")
    m.sh("tiff/orientation_rot.tif", "convert rgb.png -orient RightTop -compress None {out}")
    m.sh("tiff/pnmtotiff_rowsperstrip.tif", "pnmtotiff -rowsperstrip 7 -lzw -predictor 2 rgb.ppm > {out}")
    m.sh("tiff/pnmtotiff_msb2lsb.tif", "pnmtotiff -lsb2msb -flate photo.ppm > {out}")
    m.sh("tiff/extra_samples.tif", "convert rgba.png rgba.png -channel RGBA -combine -depth 8 -compress None {out}")
    m.pil("tiff/pil_rgba_tiff_lzw.tif", pil_rgba(), "Pillow: RGBA TIFF, tiff_lzw", compression="tiff_lzw")
    m.pil("tiff/pil_i16.tif", pil_rgba().convert("L").convert("I;16"), "Pillow: 16-bit grey TIFF")
    m.pil("tiff/pil_f32_grey.tif", pil_rgba().convert("F"), "Pillow: 32-bit float grey TIFF")
    m.pil("tiff/pil_la.tif", pil_rgba().convert("LA"), "Pillow: grey+alpha TIFF")
    m.pil("tiff/pil_ycbcr.tif", pil_rgba().convert("YCbCr"), "Pillow: YCbCr TIFF, no subsampling")


def make_tga(m):
    for kind, bpp in (("map", 8), ("true", 24), ("true", 32), ("true", 16), ("true", 15), ("grey", 8), ("grey", 16)):
        for rle in (False, True):
            for top, right in ((False, False), (True, False), (False, True), (True, True)):
                name = "tga/%s%d%s_%s%s.tga" % (kind, bpp, "_rle" if rle else "", "top" if top else "bottom",
                                              "_right" if right else "")
                m.write(name, tga_file(kind, bpp, top, right, rle),
                        "by hand: TGA %s %d bits%s, origin %s %s" % (kind, bpp, " RLE" if rle else "",
                                                                    "top" if top else "bottom",
                                                                    "right" if right else "left"))
    m.write("tga/true32_footer_id.tga", tga_file("true", 32, footer=True, ident=b"made by hand"),
            "by hand: TGA 32 bits with an ID field and a v2 footer")
    m.write("tga/true32_no_alpha_bits.tga", tga_file("true", 32, alpha_bits=0),
            "by hand: TGA 32 bits whose descriptor says no alpha bits")
    for name, command in (("im_rgba.tga", "convert rgba.png {out}"),
                          ("im_rle.tga", "convert rgba.png -compress RLE {out}"),
                          ("im_grey.tga", "convert grey.png {out}"),
                          ("im_pal.tga", "convert pal16.png -type Palette {out}"),
                          ("pnm_rgb.tga", "ppmtotga -rgb rgb.ppm > {out}"),
                          ("pnm_norle.tga", "ppmtotga -rgb -norle rgb.ppm > {out}"),
                          ("pnm_mono.tga", "ppmtotga -mono rgb.ppm > {out}"),
                          ("pnm_cmap.tga", "pnmquant 200 rgb.ppm | ppmtotga -cmap > {out}")):
        m.sh("tga/" + name, command)
    for mode in ("L", "LA", "P", "RGB", "RGBA"):
        for rle in (False, True):
            img = pil_rgba().convert(mode)
            m.pil("tga/pil_%s%s.tga" % (mode.lower(), "_rle" if rle else ""), img,
                  "Pillow: TGA %s%s" % (mode, " RLE" if rle else ""), **({"compression": "tga_rle"} if rle else {}))


def make_dds(m):
    for fourcc in (b"DXT1", b"DXT3", b"DXT5"):
        for mips in (1, 4):
            m.write("dds/%s_mips%d.dds" % (fourcc.decode().lower(), mips), dds_file(fourcc, mipmaps=mips),
                    "by hand: %s, %d mip levels" % (fourcc.decode(), mips))
    for name, bpp, masks, flags in (
            ("a8r8g8b8", 32, (0xff0000, 0xff00, 0xff, 0xff000000), 0x41),
            ("x8r8g8b8", 32, (0xff0000, 0xff00, 0xff, 0), 0x40),
            ("a8b8g8r8", 32, (0xff, 0xff00, 0xff0000, 0xff000000), 0x41),
            ("r8g8b8", 24, (0xff0000, 0xff00, 0xff, 0), 0x40),
            ("r5g6b5", 16, (0xf800, 0x7e0, 0x1f, 0), 0x40),
            ("a1r5g5b5", 16, (0x7c00, 0x3e0, 0x1f, 0x8000), 0x41),
            ("a4r4g4b4", 16, (0xf00, 0xf0, 0xf, 0xf000), 0x41),
            ("l8", 8, (0xff, 0, 0, 0), 0x20000),
            ("a8l8", 16, (0xff, 0, 0, 0xff00), 0x20001),
            ("a8", 8, (0, 0, 0, 0xff), 0x2)):
        m.write("dds/%s.dds" % name, dds_file(None, bpp, masks, flags), "by hand: uncompressed %s" % name)
    m.write("dds/dx10_bc1.dds", dds_file(b"DX10", dx10=71), "by hand: DX10 header, BC1 (not supported)")
    m.write("dds/ati2.dds", dds_file(b"ATI2"), "by hand: ATI2 fourcc (not supported)")
    for name, command in (("im_dxt1.dds", "convert rgb.png -define dds:compression=dxt1 -define dds:mipmaps=0 {out}"),
                          ("im_dxt5.dds", "convert rgba.png -define dds:compression=dxt5 {out}"),
                          ("im_dxt1_cluster.dds", "convert rgba.png -define dds:compression=dxt1 "
                                                  "-define dds:cluster-fit=true {out}"),
                          ("im_none.dds", "convert rgba.png -define dds:compression=none {out}"),
                          ("im_none_mips.dds",
                           "convert rgba.png -define dds:compression=none -define dds:mipmaps=3 {out}"),
                          ("im_photo.dds", "convert photo.png {out}")):
        m.sh("dds/" + name, command)


def make_bmp(m):
    for bpp in (1, 2, 4, 8, 16, 24, 32):
        for top_down in (False, True):
            m.write("bmp/info_%dbit%s.bmp" % (bpp, "_topdown" if top_down else ""), bmp_file(bpp, top_down=top_down),
                    "by hand: BITMAPINFOHEADER %d bits%s" % (bpp, ", top-down" if top_down else ""))
    for bpp in (1, 4, 8, 24):
        m.write("bmp/os2_core_%dbit.bmp" % bpp, bmp_file(bpp, header=12), "by hand: OS/2 core header, %d bits" % bpp)
    m.write("bmp/short_palette.bmp", bmp_file(8, palette_size=20), "by hand: 8 bits with a 20-colour palette")
    for name, bpp, masks in (("565", 16, (0xf800, 0x7e0, 0x1f)), ("555", 16, (0x7c00, 0x3e0, 0x1f)),
                             ("444", 16, (0xf00, 0xf0, 0xf)), ("xrgb32", 32, (0xff0000, 0xff00, 0xff)),
                             ("bgr32", 32, (0xff, 0xff00, 0xff0000))):
        m.write("bmp/bitfields_%s.bmp" % name, bmp_file(bpp, compression=3, masks=masks),
                "by hand: BI_BITFIELDS %d bits, masks %s" % (bpp, "/".join("%x" % v for v in masks)))
    for header in (52, 56, 108, 124):
        m.write("bmp/v%d_argb32.bmp" % header,
                bmp_file(32, header=header, compression=3, masks=(0xff0000, 0xff00, 0xff, 0xff000000)),
                "by hand: %d-byte header, 32 bits with an alpha mask" % header)
        m.write("bmp/v%d_argb1555.bmp" % header,
                bmp_file(16, header=header, compression=3, masks=(0x7c00, 0x3e0, 0x1f, 0x8000)),
                "by hand: %d-byte header, 16 bits ARGB1555" % header)
    m.write("bmp/v124_topdown_rgb24.bmp", bmp_file(24, header=124, top_down=True),
            "by hand: 124-byte header, 24 bits, top-down")
    m.write("bmp/rle8.bmp", bmp_file(8, compression=1, palette_size=16, rle_data=rle8_image(False)),
            "by hand: BI_RLE8 with runs and absolute runs")
    m.write("bmp/rle8_delta.bmp", bmp_file(8, compression=1, palette_size=16, rle_data=rle8_image(True)),
            "by hand: BI_RLE8 with a delta escape")
    m.write("bmp/rle4.bmp", bmp_file(4, compression=2, rle_data=rle4_image()), "by hand: BI_RLE4")
    for name, command in (("im_bmp2.bmp", "convert rgb.png BMP2:{out}"), ("im_bmp3.bmp", "convert rgb.png BMP3:{out}"),
                          ("im_v5_rgba.bmp", "convert rgba.png BMP:{out}"),
                          ("im_rle8.bmp", "convert pal200.png -type Palette -compress RLE BMP3:{out}"),
                          ("im_pal4.bmp", "convert pal16.png -type Palette -depth 4 BMP3:{out}"),
                          ("im_1bit.bmp", "convert bilevel.png -type Bilevel BMP3:{out}"),
                          ("im_rgb565.bmp", "convert rgb.png -define bmp:subtype=RGB565 {out}"),
                          ("im_rgb555.bmp", "convert rgb.png -define bmp:subtype=RGB555 {out}"),
                          ("im_argb4444.bmp", "convert rgba.png -define bmp:subtype=ARGB4444 {out}"),
                          ("im_argb1555.bmp", "convert rgba.png -define bmp:subtype=ARGB1555 {out}"),
                          ("ppmtobmp_os2.bmp", "ppmtobmp -os2 rgb.ppm > {out}"),
                          ("ppmtobmp_bpp8.bmp", "pnmquant 100 rgb.ppm | ppmtobmp -bpp 8 > {out}"),
                          ("large.bmp", "ppmtobmp large.ppm > {out}")):
        m.sh("bmp/" + name, command)
    for mode in ("1", "L", "P", "RGB", "RGBA"):
        m.pil("bmp/pil_%s.bmp" % mode.lower(), pil_rgba().convert(mode), "Pillow: BMP mode %s" % mode)


def make_ico(m):
    png48 = png_file(6, 8, w=48, h=48)
    m.write("ico/png_entry.ico", ico_file([(48, 32, png48)]), "by hand: one 48x48 PNG entry")
    m.write("ico/png_256.ico", ico_file([(256, 32, png_file(6, 8, w=256, h=256))]), "by hand: one 256 PNG entry")
    for bpp in (1, 4, 8, 24, 32):
        m.write("ico/dib_%dbit.ico" % bpp, ico_file([(32, bpp, ico_dib(32, bpp))]),
                "by hand: one 32x32 DIB entry, %d bits, with an AND mask" % bpp)
    m.write("ico/mixed.ico", ico_file([(16, 8, ico_dib(16, 8)), (48, 32, png48), (32, 32, ico_dib(32, 32))]),
            "by hand: 16 DIB 8-bit, 48 PNG, 32 DIB 32-bit")
    m.write("ico/same_size_depths.ico", ico_file([(32, 4, ico_dib(32, 4)), (32, 32, ico_dib(32, 32)),
                                                  (32, 8, ico_dib(32, 8))]),
            "by hand: three 32x32 entries of 4, 32 and 8 bits")
    for name, command in (("im_sizes.ico", "convert rgba.png -define icon:auto-resize=64,48,32,16 {out}"),
                          ("im_256.ico", "convert rgba.png -resize 256x256! {out}"),
                          ("im_one.ico", "convert rgb.png -resize 32x32! {out}"),
                          ("ppmtowinicon.ico", "pngtopam rgba.png | pamscale -xysize 32 32 | "
                                               "pnmquant 200 | ppmtowinicon > {out}")):
        m.sh("ico/" + name, command)
    m.pil("ico/pil_sizes.ico", pil_rgba(64, 64), "Pillow: ICO 16,32,64", sizes=[(16, 16), (32, 32), (64, 64)])


def make_hdr(m):
    for rle in (False, True):
        for orient in ("-Y {h} +X {w}", "+Y {h} +X {w}", "-Y {h} -X {w}", "+X {w} -Y {h}"):
            tag = orient.replace(" {h}", "").replace(" {w}", "").replace(" ", "").replace("+", "p").replace("-", "m")
            m.write("hdr/%s_%s.hdr" % ("rle" if rle else "flat", tag), hdr_file(rle, orient),
                    "by hand: Radiance %s, orientation %s" % ("RLE" if rle else "flat", orient))
    m.write("hdr/rgbe_magic_exposure.hdr", hdr_file(True, magic=b"#?RGBE", exposure=True),
            "by hand: #?RGBE, EXPOSURE=2")
    m.write("hdr/narrow_flat.hdr", hdr_file(True, w=5, h=9), "by hand: 5 wide (too narrow for RLE)")
    m.sh("hdr/im.hdr", "convert rgb.png {out}")
    m.sh("hdr/im_photo.hdr", "convert photo.png {out}")


def make_exr(m):
    for channels in ("RGBA", "RGB", "Y", "YA"):
        for ptype in (0, 1, 2):
            for comp in (0, 1, 2, 3):
                name = "exr/scan_%s_%s_%s.exr" % (channels.lower(), ("uint", "half", "float")[ptype],
                                                ("none", "rle", "zips", "zip")[comp])
                m.write(name, exr_file(channels, ptype, comp), "by hand: scan lines %s %s %s" %
                        (channels, ("uint", "half", "float")[ptype], ("none", "RLE", "ZIPS", "ZIP")[comp]))
    m.write("exr/decreasing_zip.exr", exr_file("RGBA", 1, 3, decreasing=True), "by hand: DECREASING_Y, ZIP")
    m.write("exr/data_window_offset.exr", exr_file("RGB", 1, 1, origin=(-20, 35)),
            "by hand: data window at (-20, 35)")
    for source in ("rgba", "rgbf", "yu"):
        for comp in ("none", "rle", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"):
            m.sh("exr/tiled_%s_%s.exr" % (source, comp), "exrmaketiled -z %s %s.exr {out}" % (comp, source))
        m.sh("exr/mipmap_%s.exr" % source, "exrmaketiled -m -t 32 32 %s.exr {out}" % source)
        m.sh("exr/ripmap_%s.exr" % source, "exrmaketiled -r -z piz %s.exr {out}" % source)
    m.sh("exr/envmap_cube.exr", "exrenvmap -c -w 32 rgba.exr {out}")
    m.sh("exr/multipart.exr", "exrmultipart -combine -i rgba.exr rgbf.exr -o {out}")
    m.sh("exr/multiview.exr", "exrmultiview -v left rgba.exr -v right rgba.exr {out}")
    m.sh("exr/preview.exr", "cp rgba.exr _p.exr && exrmakepreview -w 40 _p.exr {out}; s=$?; rm -f _p.exr; exit $s")
    m.sh("exr/stdattr.exr", "exrstdattr -owner compare -comments 'made here' rgbf.exr {out}")


def make_ff_qoi(m):
    m.write("ff/rgba.ff", farbfeld_file(), "by hand: farbfeld 97x71")
    m.write("ff/one_pixel.ff", farbfeld_file(1, 1), "by hand: farbfeld 1x1")
    m.write("ff/wide.ff", farbfeld_file(700, 2), "by hand: farbfeld 700x2")
    for channels in (3, 4):
        for colorspace in (0, 1):
            m.write("qoi/c%d_s%d.qoi" % (channels, colorspace), qoi_file(channels, colorspace),
                    "by hand: QOI %d channels, colour space %d" % (channels, colorspace))
    m.write("qoi/runs.qoi", qoi_file(4, 0, flat=True), "by hand: QOI with long runs")
    m.write("qoi/one_pixel.qoi", qoi_file(4, 0, w=1, h=1), "by hand: QOI 1x1")


def make_damaged(m):
    """Truncated and corrupted copies of a few files of each format: every one must fail
    (or convert) the same way on both systems."""
    by_folder = {}
    for name, _ in list(m.made):
        by_folder.setdefault(name.split("/")[0], []).append(name)
    for folder, names in sorted(by_folder.items()):
        picks = names[::max(1, len(names) // 6)][:6]
        for i, name in enumerate(picks):
            with open(os.path.join(m.root, name), "rb") as f:
                data = f.read()
            stem, ext = os.path.splitext(os.path.basename(name))
            base = "damaged/%s/%s" % (folder, stem)
            m.write("%s_half%s" % (base, ext), data[:len(data) // 2], "%s cut to its first half" % name)
            m.write("%s_head%s" % (base, ext), data[:min(len(data) - 1, 24)], "%s cut to 24 bytes" % name)
            m.write("%s_last_byte%s" % (base, ext), data[:-1], "%s without its last byte" % name)
            corrupt = bytearray(data)
            rnd = random.Random(i * 7919 + len(data))
            for _ in range(8):
                pos = rnd.randrange(min(len(data) - 1, 16), len(data))
                corrupt[pos] ^= 0x5a
            m.write("%s_flipped%s" % (base, ext), bytes(corrupt), "%s with 8 bytes XORed 0x5a (seeded)" % name)
            header = bytearray(data)
            for pos in range(4, min(len(header), 40), 5):
                header[pos] = 0xff
            m.write("%s_header%s" % (base, ext), bytes(header), "%s with every 5th header byte from 4 to 39 set to 0xff"
                    % name)
        ext = os.path.splitext(names[0])[1]
        m.write("damaged/%s/empty%s" % (folder, ext), b"", "an empty file")
    m.write("damaged/misc/png_named.jpg", png_file(6, 8), "a PNG named .jpg")
    m.write("damaged/misc/jpeg_named.png", open(os.path.join(m.root, "jpeg/small_odd.jpg"), "rb").read()
            if os.path.exists(os.path.join(m.root, "jpeg/small_odd.jpg")) else b"\xff\xd8\xff", "a JPEG named .png")
    m.write("damaged/misc/unknown.xyz", png_file(6, 8), "an unsupported extension")
    m.write("damaged/misc/noext", png_file(6, 8), "no extension")


SHARE_EXTS = (".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".ico", ".tga", ".pbm", ".pgm",
              ".ppm", ".pnm", ".pam", ".xpm", ".svg", ".exr", ".hdr", ".dds", ".qoi", ".ff", ".apng", ".jfif")


def add_share(m, limit):
    """Raster files already on the machine, at most LIMIT, spread over the extensions
    (the first ones by sorted path of each, taken in turn), at most 4 MiB each."""
    found = {}
    for top, dirs, files in os.walk("/usr/share"):
        dirs.sort()
        for name in sorted(files):
            ext = os.path.splitext(name)[1].lower()
            if ext not in SHARE_EXTS or ext in (".svg", ".xpm"):
                continue
            path = os.path.join(top, name)
            try:
                if not os.path.isfile(path) or os.path.islink(path) or not 0 < os.path.getsize(path) <= 4 << 20:
                    continue
            except OSError:
                continue
            found.setdefault(ext, []).append(path)
    chosen = []
    lists = [found[e] for e in sorted(found)]
    # Evenly through each list, not its first folders only.
    lists = [lst[::max(1, len(lst) // limit)] for lst in lists]
    while len(chosen) < limit and any(lists):
        for lst in lists:
            if lst and len(chosen) < limit:
                chosen.append(lst.pop(0))
    for i, path in enumerate(chosen):
        safe = "".join(c if c.isalnum() or c in "-_." else "_" for c in os.path.basename(path)).strip(".")
        ext = os.path.splitext(path)[1].lower()
        name = "share/%s/%03d_%s" % (ext[1:], i, safe)
        shutil.copyfile(path, m.out(name))
        m.made.append((name, "copy of " + path))
    return {e: len(v) for e, v in found.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("linux_tool")
    ap.add_argument("windows_tool")
    ap.add_argument("--keep", metavar="DIR", help="make the set in DIR (a new folder) and leave it there")
    ap.add_argument("--share-limit", type=int, default=300, metavar="N",
                    help="at most N files from /usr/share (default 300, 0 for none)")
    args = ap.parse_args()
    linux_tool, windows_tool = os.path.abspath(args.linux_tool), os.path.abspath(args.windows_tool)
    for tool in (linux_tool, windows_tool):
        if not os.path.isfile(tool):
            sys.exit("compare_generated.py: no such tool: %s" % tool)

    if args.keep:
        if os.path.exists(args.keep):
            sys.exit("compare_generated.py: %s exists; name a new folder" % args.keep)
        root = os.path.abspath(args.keep)
        os.makedirs(root)
        cleanup = None
    else:
        cleanup = tempfile.TemporaryDirectory(prefix="vellumet-generated-")
        root = cleanup.name

    start = time.monotonic()
    m = Maker(root)
    make_sources(m)
    for make in (make_png, make_jpeg, make_gif, make_webp, make_pnm, make_tiff, make_tga, make_dds, make_bmp,
                 make_ico, make_hdr, make_exr, make_ff_qoi):
        make(m)
    make_damaged(m)
    if args.share_limit > 0:
        add_share(m, args.share_limit)
    shutil.rmtree(m.src)
    made_s = time.monotonic() - start

    with open(os.path.join(root, "RECIPES.tsv"), "w", encoding="utf-8") as f:
        for name, recipe in m.made:
            f.write("%s\t%s\n" % (name, recipe))
        for name, reason in m.skipped:
            f.write("%s\tSKIPPED: %s\n" % (name, reason.replace("\n", " ")))

    counts = {}
    for name, _ in m.made:
        parts = name.split("/")
        key = parts[0] if parts[0] not in ("damaged", "share") else parts[0] + "/" + parts[1]
        counts[key] = counts.get(key, 0) + 1
    print("made %d files in %.0f s (%d recipes skipped): %s"
          % (len(m.made), made_s, len(m.skipped), ", ".join("%s %d" % kv for kv in sorted(counts.items()))))

    files = [name for name, _ in m.made]
    start = time.monotonic()
    same_icons, same_failures, problems = compare_corpus.compare(linux_tool, windows_tool, root, files,
                                                                 os.environ.get("WINE", "wine"))
    print("compared in %.0f s" % (time.monotonic() - start))
    compare_corpus.print_outcome(len(files), same_icons, same_failures, problems)
    recipes = dict(m.made)
    for p in problems:
        name = p.split(": ", 1)[0]
        print("    recipe of %s: %s" % (name, recipes.get(name, "?")))
    if cleanup:
        cleanup.cleanup()
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
