#!/usr/bin/env python3
"""Draws resources/logo.png: two identical waveform strips, the left and the
right channel of a dual-mono file, in the colours of the particle layer.

Pure Python (no image library): each bar is a capsule, anti-aliased by 4x4
supersampling, coloured by a left-to-right gradient, on a transparent ground.

    python3 tools/draw_logo.py [output.png]
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 600, 200
BARS, BAR_WIDTH, PITCH = 40, 8, 14
STRIP_CENTRES = (52, 148)   # y of the left and the right channel
STRIP_HALF = 40             # largest half-height of a bar
SUB = 4                     # supersampling per axis
STOPS = [(0.0, (255, 45, 149)), (0.5, (168, 85, 247)), (1.0, (34, 211, 238))]


def gradient(t):
    for (t0, c0), (t1, c1) in zip(STOPS, STOPS[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
    return STOPS[-1][1]


def amplitude(i):
    t = i / (BARS - 1)
    wave = abs(0.6 * math.sin(9.7 * t) + 0.3 * math.sin(23.1 * t + 1.0) + 0.1 * math.sin(51.0 * t))
    envelope = math.sin(math.pi * t) ** 0.6
    return 0.12 + 0.88 * min(1.0, wave * 1.4) * envelope


def in_capsule(px, py, x0, x1, y0, y1):
    r = (x1 - x0) / 2
    cx = x0 + r
    if y0 + r <= py <= y1 - r:
        return x0 <= px <= x1
    cy = y0 + r if py < y0 + r else y1 - r
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def draw():
    coverage = [[0] * WIDTH for _ in range(HEIGHT)]
    left = (WIDTH - BARS * PITCH + (PITCH - BAR_WIDTH)) // 2
    for i in range(BARS):
        half = max(BAR_WIDTH / 2, STRIP_HALF * amplitude(i))
        x0 = left + i * PITCH
        x1 = x0 + BAR_WIDTH
        for centre in STRIP_CENTRES:   # the same bar in both channels
            y0, y1 = centre - half, centre + half
            for y in range(int(y0), int(math.ceil(y1))):
                for x in range(x0, x1):
                    hits = sum(in_capsule(x + (sx + 0.5) / SUB, y + (sy + 0.5) / SUB, x0, x1, y0, y1)
                               for sx in range(SUB) for sy in range(SUB))
                    coverage[y][x] = max(coverage[y][x], hits)
    rows = []
    for y in range(HEIGHT):
        row = bytearray([0])   # filter: none
        for x in range(WIDTH):
            r, g, b = gradient(x / (WIDTH - 1))
            row += bytes((r, g, b, round(255 * coverage[y][x] / (SUB * SUB))))
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)   # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/logo.png"
    with open(out, "wb") as f:
        f.write(png(draw()))
