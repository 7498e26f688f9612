#!/usr/bin/env python3
"""Draws a few sleep pictures for the simulated device: 600 x 800 grey PNGs
(a moon, stripes, a gradient with a frame).

    scripts/make-sleep-pictures.py sim/root/sleep [moon.png|stripes.png|gradient.png...]

Without names, all three; a picture already there is kept.
"""
import math
import os
import sys

import pngwriter

WIDTH, HEIGHT = 600, 800


def moon(x, y):
    cx, cy, r = WIDTH / 2, HEIGHT / 2 - 60, 170
    inside = math.hypot(x - cx, y - cy) < r
    shadow = math.hypot(x - cx - 80, y - cy + 40) < r
    return 235 if inside and not shadow else 25


def stripes(x, y):
    return 30 if ((x + y) // 40) % 2 else 220


def gradient(x, y):
    if x < 20 or y < 20 or x >= WIDTH - 20 or y >= HEIGHT - 20:
        return 0
    return 40 + int(200 * y / HEIGHT)


def draw(shade):
    return pngwriter.encode(WIDTH, HEIGHT, [[shade(x, y) for x in range(WIDTH)] for y in range(HEIGHT)],
                            pngwriter.GREY, level=6)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "sim/root/sleep"
    pictures = {"moon.png": moon, "stripes.png": stripes, "gradient.png": gradient}
    names = sys.argv[2:] or list(pictures)
    unknown = [name for name in names if name not in pictures]
    if unknown:
        sys.exit("no such picture: %s (there are %s)" % (", ".join(unknown), ", ".join(pictures)))
    os.makedirs(out, exist_ok=True)
    for name in names:
        shade = pictures[name]
        path = os.path.join(out, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(draw(shade))


if __name__ == "__main__":
    main()
