#!/usr/bin/env python3
"""Draws the icons of the chat web site's assets (skin/html/assets/images) with nothing but the
standard library: each icon is a few filled shapes, sampled 4x4 per pixel for smooth edges, and
written as an RGBA PNG. Run it again after changing a shape; the PNGs are committed."""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4


def png(path, size, shapes, background=(0, 0, 0, 0)):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = (x + (sx + 0.5) / SAMPLES) / size
                    py = (y + (sy + 0.5) / SAMPLES) / size
                    colour = background
                    for inside, fill in shapes:
                        if inside(px, py):
                            colour = fill
                    a = colour[3] / 255.0
                    acc[0] += colour[0] * a
                    acc[1] += colour[1] * a
                    acc[2] += colour[2] * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [int(round(acc[i] / acc[3])) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(alpha * 255))])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(data)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        if radius <= 0:
            return True
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def ring(cx, cy, r_outer, r_inner, start_deg, end_deg):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if not (r_inner <= d <= r_outer):
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx))
        return start_deg <= angle <= end_deg
    return inside


def person(cx, top, scale, colour):
    head = circle(cx, top + 0.17 * scale, 0.15 * scale)
    body = lambda x, y: (y >= top + 0.36 * scale and
                         ((x - cx) / (0.30 * scale)) ** 2 + ((y - (top + 0.72 * scale)) / (0.36 * scale)) ** 2 <= 1)
    return [(head, colour), (body, colour)]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "skin", "html", "assets", "images")
    os.makedirs(folder, exist_ok=True)
    grey = (200, 205, 211, 255)
    white = (255, 255, 255, 255)
    green = (26, 173, 25, 255)
    blue = (87, 107, 149, 255)
    orange = (255, 97, 0, 255)

    tile = rect(0, 0, 1, 1, 0.1)
    png(os.path.join(folder, "contact_20.png"), 40,
        [(tile, grey)] + person(0.5, 0.16, 0.84, white))
    png(os.path.join(folder, "group_20.png"), 40,
        [(tile, grey)] + person(0.33, 0.22, 0.62, white) + person(0.67, 0.22, 0.62, white) +
        person(0.5, 0.30, 0.72, (236, 238, 241, 255)))
    # A speaker with two sound waves.
    png(os.path.join(folder, "sound_L.png"), 56,
        [(rect(0.14, 0.38, 0.30, 0.62, 0.02), green),
         (polygon([(0.28, 0.38), (0.50, 0.18), (0.50, 0.82), (0.28, 0.62)]), green),
         (ring(0.50, 0.5, 0.20, 0.14, -50, 50), green),
         (ring(0.50, 0.5, 0.34, 0.28, -50, 50), green)])
    # A film frame with a play triangle.
    png(os.path.join(folder, "video_L.png"), 56,
        [(rect(0.08, 0.20, 0.92, 0.80, 0.08), blue),
         (polygon([(0.40, 0.34), (0.66, 0.50), (0.40, 0.66)]), white)])
    # A document with a folded corner.
    png(os.path.join(folder, "acc_L.png"), 56,
        [(polygon([(0.20, 0.08), (0.62, 0.08), (0.82, 0.28), (0.82, 0.92), (0.20, 0.92)]), blue),
         (polygon([(0.62, 0.08), (0.62, 0.28), (0.82, 0.28)]), (170, 185, 215, 255)),
         (rect(0.30, 0.42, 0.72, 0.47), white),
         (rect(0.30, 0.56, 0.72, 0.61), white),
         (rect(0.30, 0.70, 0.60, 0.75), white)])
    # Shown where a picture file is missing.
    png(os.path.join(folder, "pic_error.png"), 56,
        [(rect(0.08, 0.16, 0.92, 0.84, 0.06), (220, 222, 226, 255)),
         (polygon([(0.16, 0.76), (0.40, 0.44), (0.58, 0.66), (0.70, 0.54), (0.84, 0.76)]), (160, 166, 175, 255)),
         (circle(0.70, 0.34, 0.08), (160, 166, 175, 255)),
         (ring(0.5, 0.5, 0.40, 0.33, -180, 180), orange)])


if __name__ == "__main__":
    main()
