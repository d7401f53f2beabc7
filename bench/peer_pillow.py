"""Side-by-side peer: a six-size icon with Pillow, as a Python user would write it.

usage: peer_pillow.py INPUT OUTPUT.ico
"""
import sys

from PIL import Image

SIZES = [256, 128, 64, 48, 32, 16]


def main() -> int:
    src, out = sys.argv[1], sys.argv[2]
    image = Image.open(src)
    image.load()
    if image.mode not in ("RGB", "RGBA"):
        image = image.convert("RGBA")
    frames = [image.resize((s, s), Image.Resampling.LANCZOS) for s in SIZES]
    # The first frame is the 256 one; the ICO writer takes each listed size from
    # append_images when one of that size is given, so nothing is resized twice.
    frames[0].save(out, format="ICO", sizes=[(s, s) for s in SIZES], append_images=frames[1:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
