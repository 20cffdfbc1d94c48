#!/usr/bin/env python3
"""Draws the console's tray artwork and writes it as 8-bit RGBA PNG files.

    logo.png    1024 x 1024: an indigo speech bubble with three white dots,
                transparent background.
    unread.png  64 x 64: the same bubble with a red dot inside a white ring in
                the lower right corner (the unread badge).

With --bundle OUTDIR it renders the program's icons for installation instead
(the build does this; nothing is committed):

    32x32.png, 128x128.png, 128x128@2x.png (256 x 256)   the logo for the icon theme
    icon.ico    16, 32, 48 and 256 pixels, PNG entries
    icon.icns   16, 32, 128 and 256 pixels, PNG entries

Standard library only (zlib, struct). Shapes are signed distance fields, so the
edges are anti-aliased at every size. Run from anywhere:

    python3 src/icons/make_icons.py
    python3 src/icons/make_icons.py --bundle build/icons
"""

import math
import os
import struct
import sys
import zlib

INDIGO = (0x63, 0x66, 0xF1)
WHITE = (0xFF, 0xFF, 0xFF)
RED = (0xED, 0x45, 0x45)

# Geometry on a 1024-unit canvas.
BUBBLE_BOX = (112.0, 150.0, 912.0, 740.0)  # left, top, right, bottom
BUBBLE_RADIUS = 170.0
TAIL = ((250.0, 660.0), (470.0, 700.0), (190.0, 900.0))
DOTS = ((332.0, 445.0), (512.0, 445.0), (692.0, 445.0))
DOT_RADIUS = 62.0


def sd_rounded_box(px, py, box, radius):
    left, top, right, bottom = box
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_triangle(px, py, tri):
    """Exact signed distance to a triangle (negative inside)."""
    (ax, ay), (bx, by), (cx, cy) = tri
    best = float("inf")
    sign = 1.0
    edges = ((ax, ay, bx, by), (bx, by, cx, cy), (cx, cy, ax, ay))
    inside = []
    for x0, y0, x1, y1 in edges:
        ex, ey = x1 - x0, y1 - y0
        wx, wy = px - x0, py - y0
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        dx, dy = wx - ex * t, wy - ey * t
        best = min(best, dx * dx + dy * dy)
        inside.append(ex * wy - ey * wx)
    if all(c >= 0 for c in inside) or all(c <= 0 for c in inside):
        sign = -1.0
    return sign * math.sqrt(best)


def coverage(distance_units, units_per_pixel):
    """Fraction of a pixel covered by a shape, from the distance at its centre."""
    return max(0.0, min(1.0, 0.5 - distance_units / units_per_pixel))


def over(top, top_alpha, bottom, bottom_alpha):
    """Porter-Duff 'over' on straight (not premultiplied) colours."""
    alpha = top_alpha + bottom_alpha * (1.0 - top_alpha)
    if alpha <= 0.0:
        return (0, 0, 0), 0.0
    rgb = tuple(
        (t * top_alpha + b * bottom_alpha * (1.0 - top_alpha)) / alpha for t, b in zip(top, bottom)
    )
    return rgb, alpha


def logo_pixel(ux, uy, upp):
    """Colour and alpha of the logo at canvas point (ux, uy); upp = units per pixel."""
    bubble = min(sd_rounded_box(ux, uy, BUBBLE_BOX, BUBBLE_RADIUS), sd_triangle(ux, uy, TAIL))
    bubble_a = coverage(bubble, upp)
    if bubble_a == 0.0:
        return (0, 0, 0), 0.0
    dots = min(sd_circle(ux, uy, x, y, DOT_RADIUS) for x, y in DOTS)
    dots_a = coverage(dots, upp)
    rgb, _ = over(WHITE, dots_a, INDIGO, 1.0)
    return rgb, bubble_a


def badge_pixel(px, py, size, base_rgb, base_a):
    """Adds the unread badge (white ring, red dot) in the lower right corner."""
    cx = cy = size * 0.75
    ring = coverage(sd_circle(px, py, cx, cy, size * 0.19), 1.0)
    dot = coverage(sd_circle(px, py, cx, cy, size * 0.125), 1.0)
    rgb, a = over(WHITE, ring, base_rgb, base_a)
    return over(RED, dot, rgb, a)


def render(size, with_badge):
    upp = 1024.0 / size
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            ux, uy = (x + 0.5) * upp, (y + 0.5) * upp
            rgb, a = logo_pixel(ux, uy, upp)
            if with_badge:
                rgb, a = badge_pixel(x + 0.5, y + 0.5, size, rgb, a)
            if a == 0.0:
                row += b"\0\0\0\0"
            else:
                row += bytes(int(round(c)) for c in rgb) + bytes([int(round(a * 255))])
        rows.append(bytes(row))
    return rows


def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    # 8 bits a channel, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico_bytes(pngs):
    """A Windows icon whose entries are PNG images: {size: png bytes}."""
    sizes = sorted(pngs)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    entries, blobs = b"", b""
    for size in sizes:
        data = pngs[size]
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


ICNS_TYPES = {16: b"icp4", 32: b"icp5", 128: b"ic07", 256: b"ic08"}


def icns_bytes(pngs):
    """An Apple icon file whose elements are PNG images: {size: png bytes}."""
    body = b"".join(ICNS_TYPES[size] + struct.pack(">I", 8 + len(pngs[size])) + pngs[size]
                    for size in sorted(pngs))
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def bundle(outdir):
    os.makedirs(outdir, exist_ok=True)
    logo = {size: png_bytes(size, render(size, False)) for size in (16, 32, 48, 128, 256)}
    write(os.path.join(outdir, "32x32.png"), logo[32])
    write(os.path.join(outdir, "128x128.png"), logo[128])
    write(os.path.join(outdir, "128x128@2x.png"), logo[256])
    write(os.path.join(outdir, "icon.ico"), ico_bytes({s: logo[s] for s in (16, 32, 48, 256)}))
    write(os.path.join(outdir, "icon.icns"), icns_bytes({s: logo[s] for s in (16, 32, 128, 256)}))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--bundle":
        bundle(sys.argv[2])
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size, badge in (("logo.png", 1024, False), ("unread.png", 64, True)):
        data = png_bytes(size, render(size, badge))
        with open(os.path.join(here, name), "wb") as out:
            out.write(data)
        print(f"{name}: {size}x{size}, {len(data)} bytes")


if __name__ == "__main__":
    main()
