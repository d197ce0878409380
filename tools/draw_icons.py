#!/usr/bin/env python3
"""Draws the desktop program's icons (message-box icons, tray icon) as PNG files, and the
program's icon for the desktop's hicolor theme (the tray icon's shield: PNGs of the usual sizes
and a scalable SVG) under <output folder>/hicolor.

The shapes are described as signed distance functions and rendered with 4x4 supersampling,
so the script needs nothing beyond the Python standard library.
Usage: tools/draw_icons.py <output folder>
"""
import math
import os
import struct
import sys
import zlib


def png(path, size, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


# Distance functions in a unit square (0..1, y downwards); negative inside.
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius
    return d


def segment(ax, ay, bx, by, r):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - r
    return d


def polygon(points, radius=0.0):
    def d(x, y):
        inside = False
        best = 1e9
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            best = min(best, segment(ax, ay, bx, by, 0)(x, y))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return (-best if inside else best) - radius
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def render(size, layers):
    """layers: list of (distance function, (r, g, b, a)), painted in order."""
    pixels = bytearray(size * size * 4)
    n = 4
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    cr = cg = cb = ca = 0.0
                    for shape, (lr, lg, lb, la) in layers:
                        if shape(x, y) <= 0:
                            alpha = la / 255.0
                            cr = lr * alpha + cr * (1 - alpha)
                            cg = lg * alpha + cg * (1 - alpha)
                            cb = lb * alpha + cb * (1 - alpha)
                            ca = alpha + ca * (1 - alpha)
                    r, g, b, a = r + cr, g + cg, b + cb, a + ca
            count = n * n
            i = (py * size + px) * 4
            if a > 0:
                pixels[i:i + 4] = bytes([round(r / a), round(g / a), round(b / a), round(255 * a / count)])
    return pixels


WHITE = (255, 255, 255, 255)


def warning():
    return [
        (polygon([(0.5, 0.08), (0.95, 0.9), (0.05, 0.9)], 0.03), (176, 112, 0, 255)),
        (polygon([(0.5, 0.13), (0.91, 0.875), (0.09, 0.875)], 0.02), (250, 190, 30, 255)),
        (segment(0.5, 0.36, 0.5, 0.62, 0.055), (40, 30, 10, 255)),
        (circle(0.5, 0.76, 0.06), (40, 30, 10, 255)),
    ]


def information():
    return [
        (circle(0.5, 0.5, 0.46), (20, 80, 170, 255)),
        (circle(0.5, 0.5, 0.42), (45, 120, 215, 255)),
        (circle(0.5, 0.28, 0.07), WHITE),
        (box(0.44, 0.42, 0.56, 0.78, 0.02), WHITE),
    ]


def error():
    return [
        (circle(0.5, 0.5, 0.46), (150, 20, 20, 255)),
        (circle(0.5, 0.5, 0.42), (215, 45, 45, 255)),
        (union(segment(0.33, 0.33, 0.67, 0.67, 0.065), segment(0.67, 0.33, 0.33, 0.67, 0.065)), WHITE),
    ]


SHIELD = [(0.5, 0.04), (0.9, 0.18), (0.86, 0.58), (0.5, 0.96), (0.14, 0.58), (0.1, 0.18)]
INNER = [(0.5, 0.11), (0.83, 0.23), (0.8, 0.56), (0.5, 0.88), (0.2, 0.56), (0.17, 0.23)]
CHECK = [(0.32, 0.5), (0.45, 0.64), (0.7, 0.34)]


def tray():
    check = union(segment(*CHECK[0], *CHECK[1], 0.06), segment(*CHECK[1], *CHECK[2], 0.06))
    return [(polygon(SHIELD, 0.02), (20, 70, 90, 255)), (polygon(INNER), (30, 150, 140, 255)), (check, WHITE)]


def tray_svg(path):
    """The tray icon's shapes as SVG: a rounded polygon is the polygon stroked with round joins
    of twice the radius, a segment a line with round caps."""
    def points(shape):
        return " ".join("%g,%g" % (x * 100, y * 100) for x, y in shape)
    with open(path, "w") as out:
        out.write('<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 100 100">\n'
                  '  <polygon points="%s" fill="#14465a" stroke="#14465a" stroke-width="4" stroke-linejoin="round"/>\n'
                  '  <polygon points="%s" fill="#1e968c"/>\n'
                  '  <polyline points="%s" fill="none" stroke="#ffffff" stroke-width="12" stroke-linecap="round"'
                  ' stroke-linejoin="round"/>\n'
                  '</svg>\n' % (points(SHIELD), points(INNER), points(CHECK)))


APP_ICON = "com.trelk.trelkepi"
APP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    icons = [
        ("cv_warning.png", 64, warning), ("cv_information.png", 64, information), ("cv_error.png", 64, error),
        ("warning.png", 32, warning), ("information.png", 32, information), ("error.png", 32, error),
        ("TrayIcon.png", 22, tray), ("TrayIcon@2x.png", 44, tray),
    ]
    for name, size, draw in icons:
        png(os.path.join(out, name), size, render(size, draw()))
    for size in APP_ICON_SIZES:
        folder = os.path.join(out, "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        png(os.path.join(folder, APP_ICON + ".png"), size, render(size, tray()))
    folder = os.path.join(out, "hicolor", "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    tray_svg(os.path.join(folder, APP_ICON + ".svg"))


if __name__ == "__main__":
    main()
