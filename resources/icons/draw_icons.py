#!/usr/bin/env python3
"""Draws the Quarvelin VPN product icon at every size the program ships.

The mark: a white shield on a rounded square in the theme's purple, with a
purple ring (a "Q" with its tail) cut into the shield at the sizes large
enough to show it. Each size is rasterised from the same geometry with 4x4
supersampling, so small sizes stay crisp instead of being scaled down.

Writes quarvelin-vpn-N.png for N in 16 32 48 64 128 256 and quarvelin-vpn.ico
(the six images stored as PNG) next to this script. Standard library only.
"""
import math
import os
import struct
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
SS = 4  # subsamples per pixel along each axis

TOP = (0x8A, 0x6E, 0xFF)     # --primary
BOTTOM = (0x5A, 0x36, 0xF0)  # a shade below --interaction-norm (#6D4AFF)
RING = (0x6D, 0x4A, 0xFF)    # --interaction-norm
WHITE = (0xFF, 0xFF, 0xFF)


def rounded_rect(x0, y0, x1, y1, r, steps=24):
    pts = []
    corners = ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180))
    for cx, cy, start in corners:
        for i in range(steps + 1):
            a = math.radians(start + 90 * i / steps)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def quad(p0, p1, p2, steps=24):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        out.append(((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0],
                    (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1]))
    return out


def shield():
    # Unit square coordinates (0..1), symmetric about x = 0.5.
    top, shoulder, waist, tip = 0.19, 0.27, 0.52, 0.84
    left, right = 0.25, 0.75
    pts = [(0.5, top)]
    pts += quad((0.5, top), (0.62, shoulder - 0.02), (right, shoulder))
    pts += [(right, waist)]
    pts += quad((right, waist), (right - 0.02, 0.74), (0.5, tip))
    pts += quad((0.5, tip), (left + 0.02, 0.74), (left, waist))
    pts += [(left, shoulder)]
    pts += quad((left, shoulder), (0.38, shoulder - 0.02), (0.5, top))
    return pts


def circle(cx, cy, r, steps=64, reverse=False):
    rng = range(steps, 0, -1) if reverse else range(steps)
    return [(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps)) for i in rng]


def rotated_rect(cx, cy, w, h, angle):
    c, s = math.cos(angle), math.sin(angle)
    pts = []
    for dx, dy in ((-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)):
        pts.append((cx + dx * c - dy * s, cy + dx * s + dy * c))
    return pts


def coverage(polys, size):
    """Even-odd coverage (0..1) of the unit-square polygons at `size` px."""
    n = size * SS
    cov = [0] * (size * size)
    edges = []
    for poly in polys:
        for i in range(len(poly)):
            (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % len(poly)]
            if y0 != y1:
                edges.append((x0 * n, y0 * n, x1 * n, y1 * n))
    for sy in range(n):
        y = sy + 0.5
        xs = []
        for x0, y0, x1, y1 in edges:
            if (y0 <= y < y1) or (y1 <= y < y0):
                xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
        xs.sort()
        row = (sy // SS) * size
        for a, b in zip(xs[0::2], xs[1::2]):
            start = max(0, math.ceil(a - 0.5))
            end = min(n - 1, math.floor(b - 0.5))
            for sx in range(start, end + 1):
                cov[row + sx // SS] += 1
    return [c / (SS * SS) for c in cov]


def over(dst, color, alpha):
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = lambda c, d: (c * alpha + d * a * (1 - alpha)) / out_a
    return (mix(color[0], r), mix(color[1], g), mix(color[2], b), out_a)


def draw(size):
    margin = 0.04 if size >= 32 else 0.0
    radius = 0.22
    base = coverage([rounded_rect(margin, margin, 1 - margin, 1 - margin, radius)], size)
    body = coverage([shield()], size)
    ring_layer = None
    if size >= 32:
        cx, cy = 0.5, 0.49
        ring = [circle(cx, cy, 0.125), circle(cx, cy, 0.125 - (0.05 if size >= 64 else 0.06), reverse=True)]
        tail = [rotated_rect(cx + 0.085, cy + 0.085, 0.10, 0.055 if size >= 64 else 0.065, math.radians(45))]
        ring_layer = coverage(ring, size)
        tail_layer = coverage(tail, size)
        ring_layer = [min(1.0, a + b) for a, b in zip(ring_layer, tail_layer)]
    pixels = []
    for y in range(size):
        t = (y + 0.5) / size
        bg = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))
        for x in range(size):
            k = y * size + x
            px = over((0, 0, 0, 0), bg, base[k])
            px = over(px, WHITE, body[k] * (1.0 if base[k] > 0 else 0.0))
            if ring_layer:
                px = over(px, RING, min(ring_layer[k], body[k]))
            pixels.append(px)
    return pixels


def png(size, pixels):
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for r, g, b, a in pixels[y * size:(y + 1) * size]:
            raw += bytes((round(r), round(g), round(b), round(a * 255)))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = []
    for size in SIZES:
        data = png(size, draw(size))
        with open(os.path.join(here, f"quarvelin-vpn-{size}.png"), "wb") as f:
            f.write(data)
        images.append((size, data))
    with open(os.path.join(here, "quarvelin-vpn.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
