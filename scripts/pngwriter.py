"""Encodes 8-bit PNG files with the standard library only (zlib), for the
scripts that draw the program's icons and the simulator's sleep pictures."""
import struct
import zlib

GREY = 0
RGBA = 6


def encode(width, height, rows, colour_type, level=9):
    """rows: one sequence of byte values per line, already in the colour
    type's channel layout (one per pixel for GREY, four for RGBA)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, level)) + chunk(b"IEND", b""))
