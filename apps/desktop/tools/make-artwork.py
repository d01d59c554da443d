#!/usr/bin/env python3
"""Draws the pages' raster pictures (avatars and banners) into public/assets/images.

Plain Python, no imaging library: each picture is a list of shapes given as
signed distance functions, painted with one pixel of anti-aliasing and
written as an RGBA PNG. Run it again after changing a drawing.
"""
import math
import struct
import zlib
from pathlib import Path

IMAGES = Path(__file__).resolve().parent.parent / "public" / "assets" / "images"


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i : i + 2], 16) for i in (0, 2, 4))


# Signed distances: negative inside, positive outside, in pixels.
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def rounded_box(x0, y0, x1, y1, radius):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius

    return d


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - width / 2

    return d


def arc(cx, cy, r, width, start, end):
    """Part of a ring between two angles (radians, clockwise from the right, y down)."""
    ring_d = ring(cx, cy, r, width)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (start, end)]

    def d(x, y):
        a = math.atan2(y - cy, x - cx) % (2 * math.pi)
        s, e = start % (2 * math.pi), end % (2 * math.pi)
        inside = s <= a <= e if s <= e else (a >= s or a <= e)
        if inside:
            return ring_d(x, y)
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2

    return d



def paint(width, height, background, shapes):
    """shapes: (distance, colour, opacity, (x0, y0, x1, y1) box to test or None)."""
    pixels = bytearray(width * height * 4)
    bg = background
    for i in range(width * height):
        pixels[i * 4 : i * 4 + 4] = bytes(bg)
    for d, colour, opacity, box in shapes:
        r, g, b = hex_rgb(colour)
        x0, y0, x1, y1 = box or (0, 0, width, height)
        for y in range(max(0, int(y0)), min(height, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(width, int(math.ceil(x1)))):
                cover = max(0.0, min(1.0, 0.5 - d(x + 0.5, y + 0.5))) * opacity
                if cover <= 0:
                    continue
                i = (y * width + x) * 4
                dr, dg, db, da = pixels[i : i + 4]
                da_f = da / 255
                out_a = cover + da_f * (1 - cover)
                mix = lambda src, dst: round((src * cover + dst * da_f * (1 - cover)) / out_a)
                pixels[i : i + 4] = bytes((mix(r, dr), mix(g, dg), mix(b, db), round(out_a * 255)))
    return pixels


def write_png(path, width, height, pixels):
    rows = b"".join(b"\x00" + bytes(pixels[y * width * 4 : (y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png)


def around(cx, cy, r):
    return (cx - r - 2, cy - r - 2, cx + r + 2, cy + r + 2)


# Avatars: 27 round faces, each with its own colour, eyes and mouth.
FACE_COLOURS = ["#fbbf24", "#f87171", "#60a5fa", "#34d399", "#a78bfa", "#f472b6", "#fb923c", "#2dd4bf", "#facc15"]


def avatar(n):
    size = 96
    c = size / 2
    colour = FACE_COLOURS[(n - 1) % len(FACE_COLOURS)]
    variant = (n - 1) // len(FACE_COLOURS)  # 0, 1, 2
    ink = "#1f2937"
    shapes = [(circle(c, c, 40), colour, 1.0, around(c, c, 40))]
    eye_y = 40
    if variant == 1:  # closed, smiling eyes
        for ex in (34, 62):
            shapes.append((arc(ex, eye_y + 4, 7, 4, math.pi * 1.15, math.pi * 1.85), ink, 1.0, around(ex, eye_y, 10)))
    else:
        for ex in (34, 62):
            shapes.append((circle(ex, eye_y, 5), ink, 1.0, around(ex, eye_y, 5)))
    if variant == 2:  # open mouth
        shapes.append((circle(c, 64, 9), ink, 1.0, around(c, 64, 9)))
        shapes.append((circle(c, 68, 5), "#f87171", 1.0, around(c, 68, 5)))
    else:
        shapes.append((arc(c, 52, 18, 5, math.pi * 0.2, math.pi * 0.8), ink, 1.0, around(c, 60, 22)))
    # Rosy cheeks on every third face.
    if n % 3 == 0:
        for cx in (24, 72):
            shapes.append((circle(cx, 58, 6), "#fb7185", 0.45, around(cx, 58, 6)))
    return size, size, (0, 0, 0, 0), shapes


def product_mark(x, y, size):
    """The blue rounded square with a white dot in a white ring."""
    c = size / 2
    return [
        (rounded_box(x, y, x + size, y + size, size * 0.22), "#3b82f6", 1.0, (x - 1, y - 1, x + size + 1, y + size + 1)),
        (ring(x + c, y + c, size * 0.3, size * 0.07), "#ffffff", 0.8, (x, y, x + size, y + size)),
        (circle(x + c, y + c, size * 0.17), "#ffffff", 1.0, (x, y, x + size, y + size)),
    ]


def capture_banner():
    w, h = 600, 300
    shapes = [(rounded_box(0, 0, w, h, 24), "#eff6ff", 1.0, None)]
    # A window with a title bar and some content lines.
    shapes += [
        (rounded_box(90, 50, 510, 260, 14), "#ffffff", 1.0, (88, 48, 512, 262)),
        (rounded_box(90, 50, 510, 86, 14), "#dbeafe", 1.0, (88, 48, 512, 88)),
        (rounded_box(90, 70, 510, 86, 0), "#dbeafe", 1.0, (88, 68, 512, 88)),
    ]
    for i, colour in enumerate(("#f87171", "#facc15", "#4ade80")):
        cx = 112 + i * 20
        shapes.append((circle(cx, 68, 6), colour, 1.0, around(cx, 68, 6)))
    for i, length in enumerate((300, 240, 270)):
        yy = 120 + i * 34
        shapes.append((rounded_box(130, yy, 130 + length, yy + 14, 7), "#e5e7eb", 1.0, (128, yy - 2, 132 + length, yy + 16)))
    # Numbered step markers along the lines.
    for i, (cx, cy) in enumerate(((430, 127), (370, 161), (400, 195))):
        shapes.append((circle(cx, cy, 15), "#3b82f6", 1.0, around(cx, cy, 15)))
        shapes.append((ring(cx, cy, 15, 4), "#ffffff", 1.0, around(cx, cy, 17)))
        for dot in range(i + 1):
            dx = cx + (dot - i / 2) * 7
            shapes.append((circle(dx, cy, 2.5), "#ffffff", 1.0, around(dx, cy, 3)))
    # The pointer clicking the last step.
    tip = (418, 210)
    pointer = [(0, 0), (0, 30), (8, 23), (14, 36), (20, 33), (14, 21), (24, 20)]
    shapes.append((polygon([(tip[0] + px, tip[1] + py) for px, py in pointer]), "#1f2937", 1.0, (410, 205, 450, 252)))
    return w, h, (0, 0, 0, 0), shapes


def polygon(points):
    def d(x, y):
        best = float("inf")
        inside = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            vx, vy, px, py = bx - ax, by - ay, x - ax, y - ay
            t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
            best = min(best, math.hypot(px - vx * t, py - vy * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * vx / vy:
                inside = not inside
        return -best if inside else best

    return d


def login_banner():
    w, h = 640, 360
    shapes = [(rounded_box(0, 0, w, h, 28), "#dbeafe", 1.0, None)]
    # Soft circles behind the mark.
    for cx, cy, r, colour, op in ((120, 90, 70, "#bfdbfe", 1.0), (540, 280, 90, "#c4b5fd", 0.6), (520, 70, 40, "#93c5fd", 0.7)):
        shapes.append((circle(cx, cy, r), colour, op, around(cx, cy, r)))
    shapes += product_mark(260, 120, 120)
    # Guide steps coming out of the mark.
    for i in range(3):
        x0 = 150 + i * 120
        shapes.append((rounded_box(x0, 276, x0 + 100, 300, 12), "#ffffff", 1.0, (x0 - 2, 274, x0 + 102, 302)))
        shapes.append((circle(x0 + 16, 288, 7), "#3b82f6", 1.0, around(x0 + 16, 288, 7)))
    return w, h, (0, 0, 0, 0), shapes


def main():
    for n in range(1, 28):
        w, h, bg, shapes = avatar(n)
        write_png(IMAGES / "avatars" / f"{n}.png", w, h, paint(w, h, bg, shapes))
    for name, drawing in (("capture_ext.png", capture_banner), ("login-banner.png", login_banner)):
        w, h, bg, shapes = drawing()
        write_png(IMAGES / name, w, h, paint(w, h, bg, shapes))


if __name__ == "__main__":
    main()
