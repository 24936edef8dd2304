#!/usr/bin/env python3
"""Draws the program's icon, a microphone on a green disc, from one description of its shapes:
a scalable SVG and PNGs of every size that launchers and window managers ask for, laid out as
the hicolor icon theme installs them (app/icons/hicolor/...).

usage: scripts/make_icon.py           writes the icons into app/icons/hicolor/
       scripts/make_icon.py --check   draws them again and fails if a file differs or is missing
Only the standard library; the output is the same bytes on every run.
"""
import math
import os
import struct
import sys
import zlib

NAME = "tinglan-recorder"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
VIEW = 32.0  # the shapes are given on a 32 x 32 canvas
SUPERSAMPLE = 4  # sub-pixels per pixel side, for smooth edges
HERE = os.path.dirname(os.path.abspath(__file__))
THEME = os.path.join(HERE, "..", "app", "icons", "hicolor")

DISC = (104, 138, 62)
CAPSULE = (245, 245, 240)
GRILLE = (170, 178, 160)
HOLDER = (235, 238, 228)
LIGHT = (220, 40, 40)


class Circle:
    def __init__(self, cx, cy, r, colour):
        self.cx, self.cy, self.r, self.colour = cx, cy, r, colour

    def inside(self, x, y):
        return (x - self.cx) ** 2 + (y - self.cy) ** 2 <= self.r ** 2

    def svg(self):
        return f'<circle cx="{self.cx:g}" cy="{self.cy:g}" r="{self.r:g}" fill="{hex_of(self.colour)}"/>'


class Rect:
    """A rectangle with corners rounded by r (a stadium when r is half its width)."""

    def __init__(self, x, y, w, h, colour, r=0.0):
        self.x, self.y, self.w, self.h, self.r, self.colour = x, y, w, h, r, colour

    def inside(self, x, y):
        if not (self.x <= x <= self.x + self.w and self.y <= y <= self.y + self.h):
            return False
        if self.r == 0:
            return True
        nx = min(max(x, self.x + self.r), self.x + self.w - self.r)
        ny = min(max(y, self.y + self.r), self.y + self.h - self.r)
        return (x - nx) ** 2 + (y - ny) ** 2 <= self.r ** 2

    def svg(self):
        rounded = f' rx="{self.r:g}"' if self.r else ""
        return (f'<rect x="{self.x:g}" y="{self.y:g}" width="{self.w:g}" height="{self.h:g}"'
                f'{rounded} fill="{hex_of(self.colour)}"/>')


class LowerRing:
    """The lower half of a ring around (cx, cy), between radii r1 and r2: the holder's U."""

    def __init__(self, cx, cy, r1, r2, colour):
        self.cx, self.cy, self.r1, self.r2, self.colour = cx, cy, r1, r2, colour

    def inside(self, x, y):
        d = math.hypot(x - self.cx, y - self.cy)
        return y >= self.cy and self.r1 <= d <= self.r2

    def svg(self):
        cx, cy, a, b = self.cx, self.cy, self.r1, self.r2
        path = (f"M{cx - b:g} {cy:g}A{b:g} {b:g} 0 0 0 {cx + b:g} {cy:g}"
                f"H{cx + a:g}A{a:g} {a:g} 0 0 1 {cx - a:g} {cy:g}Z")
        return f'<path d="{path}" fill="{hex_of(self.colour)}"/>'


# Bottom first: each shape covers those before it.
SHAPES = [
    Circle(16, 16, 15.5, DISC),
    LowerRing(16, 15, 7.5, 9, HOLDER),
    Rect(15.2, 23.5, 1.6, 3, HOLDER),
    Rect(11, 26, 10, 1.6, HOLDER),
    Rect(11, 6, 10, 13, CAPSULE, r=5),
    Rect(12.5, 9, 7, 1, GRILLE),
    Rect(12.5, 12, 7, 1, GRILLE),
    Rect(12.5, 15, 7, 1, GRILLE),
    Circle(26, 6, 3.2, LIGHT),
]


def hex_of(colour):
    return "#%02x%02x%02x" % colour


def svg():
    body = "\n  ".join(shape.svg() for shape in SHAPES)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
            f'viewBox="0 0 {VIEW:g} {VIEW:g}">\n  {body}\n</svg>\n').encode()


def colour_at(x, y):
    for shape in reversed(SHAPES):
        if shape.inside(x, y):
            return shape.colour
    return None


def pixel(px, py, scale):
    r = g = b = a = 0
    n = SUPERSAMPLE
    for sy in range(n):
        for sx in range(n):
            c = colour_at((px + (sx + 0.5) / n) * scale, (py + (sy + 0.5) / n) * scale)
            if c is not None:
                r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
    if a == 0:
        return (0, 0, 0, 0)
    return (r // a, g // a, b // a, 255 * a // (n * n))


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    scale = VIEW / size
    rows = [[pixel(x, y, scale) for x in range(size)] for y in range(size)]
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icons():
    """Every file of the set: its path under the theme folder and its bytes."""
    yield os.path.join("scalable", "apps", NAME + ".svg"), svg()
    for size in SIZES:
        yield os.path.join(f"{size}x{size}", "apps", NAME + ".png"), png(size)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit(__doc__)
    stale = []
    for path, data in icons():
        full = os.path.join(THEME, path)
        if check:
            try:
                with open(full, "rb") as f:
                    if f.read() != data:
                        stale.append(path + " differs")
            except FileNotFoundError:
                stale.append(path + " is missing")
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    if stale:
        sys.exit("not what scripts/make_icon.py draws (rerun it): " + "; ".join(stale))


if __name__ == "__main__":
    main()
