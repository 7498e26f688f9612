#!/usr/bin/env python3
"""Turns an X window dump (xwd, true colour, 24 or 32 bits per pixel) read
from standard input into a PNG on standard output.

    xwd -root -silent -display :1 | scripts/xwd-to-png.py > shot.png
"""
import struct
import sys
import zlib


def shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def convert(data):
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        raise SystemExit("not an X11 window dump")
    width, height = fields[4], fields[5]
    byte_order, bpp, stride = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if bpp not in (24, 32):
        raise SystemExit("unsupported pixel size %d" % bpp)
    start = header_size + 12 * ncolors
    step = bpp // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [shift_of(m) for m in masks]
    rows = []
    for y in range(height):
        line = data[start + y * stride:start + y * stride + width * step]
        row = bytearray(b"\x00")
        for x in range(0, width * step, step):
            pixel = int.from_bytes(line[x:x + step], order)
            row += bytes(((pixel & m) >> s) & 0xFF for m, s in zip(masks, shifts))
        rows.append(bytes(row))

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)    # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def main():
    sys.stdout.buffer.write(convert(sys.stdin.buffer.read()))


if __name__ == "__main__":
    main()
