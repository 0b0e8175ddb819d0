#!/usr/bin/env python3
"""Draws the home screen's background picture: the night side of a planet seen from orbit, a
teal atmosphere along its horizon, city lights and a field of stars.

Usage: tools/art/earth_background.py [output.png] (default assets/images/earth-background.png).
The picture is procedural and seeded, so running this again gives the same file.
"""
import math
import random
import struct
import sys
import zlib

W, H = 1600, 1000
SEED = 20261216

BACKGROUND_TOP = (2, 13, 20)
BACKGROUND_LOW = (3, 24, 30)
OCEAN = (3, 26, 34)
LAND = (8, 46, 48)
ATMOSPHERE = (0, 228, 200)
RIM = (138, 245, 211)
LIGHTS = (170, 255, 226)


class ValueNoise:
    def __init__(self, rng, size=256):
        self.size = size
        self.table = [rng.random() for _ in range(size * size)]

    def at(self, x, y):
        xi, yi = math.floor(x), math.floor(y)
        fx, fy = x - xi, y - yi
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        s, t = self.size, self.table
        x0, x1, y0, y1 = xi % s, (xi + 1) % s, yi % s, (yi + 1) % s
        a = t[y0 * s + x0] + (t[y0 * s + x1] - t[y0 * s + x0]) * fx
        b = t[y1 * s + x0] + (t[y1 * s + x1] - t[y1 * s + x0]) * fx
        return a + (b - a) * fy

    def fractal(self, x, y, octaves=5):
        total, amplitude, norm = 0.0, 1.0, 0.0
        for _ in range(octaves):
            total += self.at(x, y) * amplitude
            norm += amplitude
            x, y, amplitude = x * 2.03, y * 2.03, amplitude * 0.5
        return total / norm


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def add(a, b, t):
    return tuple(a[i] + b[i] * t for i in range(3))


def smoothstep(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def draw():
    rng = random.Random(SEED)
    land = ValueNoise(rng)
    cities = ValueNoise(rng)
    radius = W * 1.25
    cx, cy = W * 0.5, H * 0.56 + radius
    stars = {}
    for _ in range(900):
        x, y = rng.randrange(W), rng.randrange(int(H * 0.75))
        stars[(x, y)] = rng.random() ** 3
    rows = []
    for py in range(H):
        row = bytearray()
        sky = mix(BACKGROUND_TOP, BACKGROUND_LOW, py / H)
        for px in range(W):
            dx, dy = (px - cx) / radius, (py - cy) / radius
            d = math.hypot(dx, dy)
            if d > 1.0:
                colour = sky
                glow = math.exp(-(d - 1.0) * radius / 60.0)
                colour = add(colour, ATMOSPHERE, 0.55 * glow)
                haze = math.exp(-(d - 1.0) * radius / 260.0)
                colour = add(colour, ATMOSPHERE, 0.10 * haze)
                star = stars.get((px, py))
                if star is not None:
                    colour = mix(colour, (230, 255, 250), star * (1 - haze))
            else:
                z = math.sqrt(1.0 - d * d)
                lon = math.atan2(dx, z)
                lat = math.asin(max(-1.0, min(1.0, -dy)))
                u, v = lon * 7.0 + 40.0, lat * 9.0 + 40.0
                height = land.fractal(u, v)
                is_land = smoothstep(0.50, 0.56, height)
                colour = mix(OCEAN, LAND, is_land)
                # Lit from above and behind: darker towards the bottom of the picture.
                light = 0.35 + 0.65 * smoothstep(0.0, 0.22, z) * (1 - smoothstep(0.6, 1.0, py / H))
                colour = tuple(c * light for c in colour)
                lights = cities.fractal(u * 14.0, v * 10.0, 3)
                if is_land > 0.5 and lights > 0.68:
                    colour = mix(colour, LIGHTS, min(1.0, (lights - 0.68) * 8.0) * 0.7 * light)
                # Faint lines of longitude and latitude: the network the service spans.
                grid = min(abs(math.sin(lon * 18.0)), abs(math.sin(lat * 36.0)))
                colour = add(colour, ATMOSPHERE, 0.05 * (1 - smoothstep(0.0, 0.04, grid)))
                rim = math.exp(-(1.0 - d) * radius / 7.0)
                colour = mix(colour, RIM, 0.85 * rim)
                inner = math.exp(-(1.0 - d) * radius / 90.0)
                colour = add(colour, ATMOSPHERE, 0.22 * inner)
            row += bytes(max(0, min(255, int(round(c)))) for c in colour)
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "assets/images/earth-background.png", draw())
