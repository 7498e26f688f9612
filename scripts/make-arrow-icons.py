#!/usr/bin/env python3
"""Draws the front light dialog's arrow icons: 128 x 128 RGBA PNGs, a solid
black isosceles triangle on a transparent background.

    scripts/make-arrow-icons.py launcher/icons
"""
import os
import sys

import pngwriter

SIZE = 128
TOP, BOTTOM = 8, 119          # rows the triangle spans
MID = (TOP + BOTTOM) / 2.0


def inside(x, y, apex_x, base_x):
    """True when pixel centre (x, y) lies in the triangle with its apex at
    (apex_x, MID) and its base the vertical edge at base_x."""
    px, py = x + 0.5, y + 0.5
    if not (TOP <= py <= BOTTOM + 1):
        return False
    half = (BOTTOM + 1 - TOP) / 2.0
    t = abs(py - (MID + 0.5)) / half          # 0 on the axis, 1 at the corners
    reach = apex_x + (base_x - apex_x) * t    # the slanted edge at this row
    lo, hi = sorted((reach, base_x))
    return lo <= px <= hi


def triangle(apex_x, base_x):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            row += [0, 0, 0, 255] if inside(x, y, apex_x, base_x) else [0, 0, 0, 0]
        rows.append(row)
    return pngwriter.encode(SIZE, SIZE, rows, pngwriter.RGBA)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "launcher/icons"
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "left.png"), "wb") as f:
        f.write(triangle(apex_x=32, base_x=88))
    with open(os.path.join(out, "right.png"), "wb") as f:
        f.write(triangle(apex_x=96, base_x=40))


if __name__ == "__main__":
    main()
