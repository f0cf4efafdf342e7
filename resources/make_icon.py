#!/usr/bin/env python3
"""Draws the program's icon: a popup window crossed out by a red "no" sign.

Writes the one 48 x 48, 256-colour icon image as the raw resource (a DIB with its AND mask),
the icon group that names it by id, and the same picture as a .ico file.
Usage: make_icon.py IMAGE_BIN GROUP_BIN ICO
"""
import struct
import sys

SIZE = 48
IMAGE_ID = 30001

# Palette: the colours drawn come first; the rest is a 6x6x6 colour cube and a grey ramp,
# so the palette is a full 256 entries.
NAMED = {
    "clear": (0, 0, 0),
    "frame": (64, 64, 72),
    "title": (40, 96, 200),
    "page": (250, 250, 250),
    "text": (170, 170, 180),
    "red": (210, 30, 30),
}
palette = list(NAMED.values())
palette += [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
palette += [(v * 255 // 33, v * 255 // 33, v * 255 // 33) for v in range(256 - len(palette))]
assert len(palette) == 256
INDEX = {name: i for i, name in enumerate(NAMED)}


def colour_at(x, y):
    """The palette entry of pixel (x, y), counted from the top left; None where transparent."""
    # The "no" sign over the lower right corner.
    cx, cy, outer, inner = 32.5, 32.5, 13.5, 10.0
    dx, dy = x - cx, y - cy
    distance = (dx * dx + dy * dy) ** 0.5
    if inner <= distance <= outer:
        return "red"
    if distance < inner and abs(dx - dy) <= 2.4:
        return "red"
    # The popup: a framed page with a title bar and lines of text.
    if 3 <= x <= 38 and 5 <= y <= 33:
        if x in (3, 38) or y in (5, 33):
            return "frame"
        if y <= 11:
            return "title"
        if y in (16, 20, 24, 28) and 7 <= x <= (34 if y != 28 else 24):
            return "text"
        return "page"
    return None


pixels = [[colour_at(x, y) for x in range(SIZE)] for y in range(SIZE)]

# The DIB is stored bottom-up: the colour rows (one byte a pixel), then the AND mask
# (one bit a pixel, 1 where transparent, rows padded to four bytes).
xor_rows, and_rows = b"", b""
for row in reversed(pixels):
    xor_rows += bytes(INDEX[c] if c else INDEX["clear"] for c in row)
    bits = "".join("1" if c is None else "0" for c in row)
    mask = int(bits, 2).to_bytes(SIZE // 8, "big")
    and_rows += mask + b"\0" * (-len(mask) % 4)
header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor_rows) + len(and_rows), 0, 0, 0, 0)
image = header + b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette) + xor_rows + and_rows


def entry(tail):
    # width, height, colour count (0 for 256), reserved, planes, bits a pixel, size, then tail
    return struct.pack("<BBBBHHI", SIZE, SIZE, 0, 0, 1, 8, len(image)) + tail


directory = struct.pack("<HHH", 0, 1, 1)
image_bin, group_bin, ico = sys.argv[1:4]
with open(image_bin, "wb") as f:
    f.write(image)
with open(group_bin, "wb") as f:
    f.write(directory + entry(struct.pack("<H", IMAGE_ID)))
with open(ico, "wb") as f:
    f.write(directory + entry(struct.pack("<I", 6 + 16)) + image)
