#!/usr/bin/env python3
"""Takes one picture of a VNC server's screen (RFB 3.3 or 3.8, no authentication,
raw pixels) and writes it as a PNG.

    scripts/vnc-grab.py HOST:PORT OUTPUT.png [TIMEOUT_SECONDS]

For the bundle test, which cannot run the project's own viewer in the
emulated reader's empty root. Prints the picture's size and the number of
dark pixels of each row, which is how the test reads the page.
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngwriter import GREY, encode  # noqa: E402


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("server closed the connection")
        data += chunk
    return data


def connect(host, port, timeout):
    deadline = time.time() + timeout
    while True:
        try:
            return socket.create_connection((host, port), timeout=10)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.5)


def grab(sock):
    version = recv_exact(sock, 12)
    if not version.startswith(b"RFB "):
        raise ValueError("not an RFB server: %r" % version)
    if version < b"RFB 003.007":
        # 3.3 (Qt's server): the server names the security type.
        sock.sendall(b"RFB 003.003\n")
        if struct.unpack(">I", recv_exact(sock, 4))[0] != 1:
            raise ValueError("server wants authentication")
    else:
        sock.sendall(b"RFB 003.008\n")
        count = recv_exact(sock, 1)[0]
        if count == 0:
            raise ValueError("server refused the connection")
        if 1 not in recv_exact(sock, count):
            raise ValueError("server wants authentication")
        sock.sendall(bytes([1]))
        if struct.unpack(">I", recv_exact(sock, 4))[0] != 0:
            raise ValueError("security handshake failed")
    sock.sendall(bytes([1]))  # shared
    width, height = struct.unpack(">HH", recv_exact(sock, 4))
    recv_exact(sock, 16)  # the server's pixel format: replaced below
    recv_exact(sock, struct.unpack(">I", recv_exact(sock, 4))[0])
    # 32 bits per pixel, little endian, true colour, 8 bits red, green, blue.
    sock.sendall(struct.pack(">BxxxBBBBHHHBBBxxx", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
    sock.sendall(struct.pack(">BxHi", 2, 1, 0))  # raw encoding only
    sock.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
    pixels = bytearray(width * height * 4)
    covered = 0
    while covered < width * height:
        kind = recv_exact(sock, 1)[0]
        if kind != 0:
            raise ValueError("unexpected server message %d" % kind)
        recv_exact(sock, 1)
        (rects,) = struct.unpack(">H", recv_exact(sock, 2))
        for _ in range(rects):
            x, y, w, h, encoding = struct.unpack(">HHHHi", recv_exact(sock, 12))
            if encoding != 0:
                raise ValueError("unexpected encoding %d" % encoding)
            data = recv_exact(sock, w * h * 4)
            for row in range(h):
                start = ((y + row) * width + x) * 4
                pixels[start:start + w * 4] = data[row * w * 4:(row + 1) * w * 4]
            covered += w * h
    return width, height, pixels


def main():
    host, port = sys.argv[1].rsplit(":", 1)
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    sock = connect(host, int(port), timeout)
    width, height, pixels = grab(sock)
    sock.close()
    # Grey as (11 R + 16 G + 5 B) / 32, as Qt's qGray.
    rows = []
    for y in range(height):
        line = pixels[y * width * 4:(y + 1) * width * 4]
        rows.append(bytes((line[i + 2] * 11 + line[i + 1] * 16 + line[i] * 5) // 32 for i in range(0, width * 4, 4)))
    # Dark pixels per row, 20 pixels in from the sides (the window's frame).
    bands = [sum(1 for v in row[20:width - 20] if v < 128) for row in rows]
    with open(sys.argv[2], "wb") as out:
        out.write(encode(width, height, rows, GREY, level=1))
    print("%dx%d" % (width, height), " ".join(str(n) for n in bands))


if __name__ == "__main__":
    main()
