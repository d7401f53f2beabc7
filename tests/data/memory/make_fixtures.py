#!/usr/bin/python3
"""Makes the library-written fixtures of the decoder memory tests: pictures that
claim a size near the memory cap in a few kilobytes. Run once; the output is
checked in beside this script."""
import io
import struct

from PIL import Image


def save(name, data):
    with open(name, "wb") as f:
        f.write(data)


def encoded(image, **options):
    out = io.BytesIO()
    image.save(out, **options)
    return out.getvalue()


# Group 4 bilevel, 16384 x 8192 (384 MiB as RGB8): valid, all white.
save("g4_16384x8192.tif", encoded(Image.new("1", (16384, 8192), 1), format="TIFF", compression="group4"))

# Group 4 whose strip holds garbage: libtiff only warns and fills in the lines.
g4 = bytearray(encoded(Image.new("1", (64, 64), 1), format="TIFF", compression="group4"))
strip_offset = Image.open(io.BytesIO(bytes(g4))).tag_v2[273][0]
for i in range(strip_offset, strip_offset + 40):
    g4[i] = (i * 73 + 41) & 0xFF
save("g4_garbage.tif", bytes(g4))

# OpenEXR, 8192 x 5000 float RGB (469 MiB): a whole header, an offset table that
# points past the end, and no pixel data.
def attribute(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value


width, height = 8192, 5000
channels = b"".join(c + b"\0" + struct.pack("<iBBBBii", 2, 0, 0, 0, 0, 1, 1) for c in (b"B", b"G", b"R")) + b"\0"
window = struct.pack("<iiii", 0, 0, width - 1, height - 1)
header = (
    struct.pack("<ii", 20000630, 2)
    + attribute("channels", "chlist", channels)
    + attribute("compression", "compression", b"\0")
    + attribute("dataWindow", "box2i", window)
    + attribute("displayWindow", "box2i", window)
    + attribute("lineOrder", "lineOrder", b"\0")
    + attribute("pixelAspectRatio", "float", struct.pack("<f", 1))
    + attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0))
    + attribute("screenWindowWidth", "float", struct.pack("<f", 1))
    + b"\0"
)
table_end = len(header) + 8 * height
save("exr_no_data.exr", header + b"".join(struct.pack("<Q", table_end + 1000000 * (y + 1)) for y in range(height)))


# Progressive JPEGs of one colour, cut. 12000 x 12000 4:2:0 has 3,375,000 blocks, whose
# first DC scan needs at least one bit each: this one ends after 64 KiB.
def progressive(width, height):
    return encoded(Image.new("RGB", (width, height), (200, 100, 50)), format="JPEG", progressive=True, quality=90)


save("jpeg_progressive_cut.jpg", progressive(12000, 12000)[:64 * 1024])
# 4000 x 4000 cut right after its whole first DC scan: the data reaches every block.
whole = progressive(4000, 4000)
second_scan = whole.find(b"\xff\xda", whole.find(b"\xff\xda") + 2)
save("jpeg_progressive_first_scan.jpg", whole[:second_scan])

# Whole WebP pictures of one colour, large enough for the trial decode before the buffer.
save("webp_lossless_8192x4096.webp",
     encoded(Image.new("RGBA", (8192, 4096), (10, 200, 30, 128)), format="WEBP", lossless=True))
save("webp_lossy_8192x4096.webp", encoded(Image.new("RGB", (8192, 4096), (10, 200, 30)), format="WEBP", quality=50))
