#!/usr/bin/env python3
"""Draws the program's 32 x 32 icon, a microphone on a green disc, into app/icons/.

usage: scripts/make_icon.py   (rerun it after changing the drawing; only the standard library)
"""
import math
import os
import struct
import zlib

SIZE = 32
SUPERSAMPLE = 8  # sub-pixels per pixel side, for smooth edges

DISC = (104, 138, 62)
CAPSULE = (245, 245, 240)
GRILLE = (170, 178, 160)
HOLDER = (235, 238, 228)
LIGHT = (220, 40, 40)


def inside_capsule(x, y):
    # A vertical stadium: half-width 5, from y 6 to y 19.
    cx, top, bottom, r = 16.0, 6.0 + 5.0, 19.0 - 5.0, 5.0
    cy = min(max(y, top), bottom)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def on_holder(x, y):
    # The U-shaped holder around the capsule's lower half, the stand and its base.
    d = math.hypot(x - 16.0, y - 15.0)
    if y >= 15.0 and 7.5 <= d <= 9.0:
        return True
    if 15.2 <= x <= 16.8 and 23.5 <= y <= 26.5:
        return True
    return 11.0 <= x <= 21.0 and 26.0 <= y <= 27.6


def colour_at(x, y):
    """The colour of the sub-pixel at (x, y), or None where the icon is transparent."""
    if (x - 26.0) ** 2 + (y - 6.0) ** 2 <= 3.2 ** 2:
        return LIGHT
    if inside_capsule(x, y):
        if int(y) % 3 == 0 and 8.0 <= y <= 17.0 and abs(x - 16.0) <= 3.5:
            return GRILLE
        return CAPSULE
    if on_holder(x, y):
        return HOLDER
    if (x - 16.0) ** 2 + (y - 16.0) ** 2 <= 15.5 ** 2:
        return DISC
    return None


def pixel(px, py):
    r = g = b = a = 0
    n = SUPERSAMPLE
    for sy in range(n):
        for sx in range(n):
            c = colour_at(px + (sx + 0.5) / n, py + (sy + 0.5) / n)
            if c is not None:
                r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
    if a == 0:
        return (0, 0, 0, 0)
    return (r // a, g // a, b // a, 255 * a // (n * n))


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "icons",
                       "tinglan-recorder.png")
    with open(out, "wb") as f:
        f.write(png(rows))


if __name__ == "__main__":
    main()
