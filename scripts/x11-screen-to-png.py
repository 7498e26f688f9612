#!/usr/bin/env python3
"""Writes what an X display's screen shows (true colour, 24 or 32 bits per
pixel) as a PNG on standard output.

    DISPLAY=:1 scripts/x11-screen-to-png.py > shot.png

One plain GetImage of the root window, children included: the pixels as
they are on the screen. (Window dump tools that read every window by its
own visual show some of them black when the windows on the screen use
other visuals than the root, as toolkit windows often do.)
"""
import ctypes
import ctypes.util
import struct
import sys
import zlib

Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_char)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def load_xlib():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.cdll.LoadLibrary(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XRootWindow.restype = ctypes.c_ulong
    x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def grab():
    x = load_xlib()
    display = x.XOpenDisplay(None)
    if not display:
        raise SystemExit("cannot open the X display")
    try:
        screen = x.XDefaultScreen(display)
        width, height = x.XDisplayWidth(display, screen), x.XDisplayHeight(display, screen)
        image_ptr = x.XGetImage(display, x.XRootWindow(display, screen), 0, 0,
                                width, height, ALL_PLANES, Z_PIXMAP)
        if not image_ptr:
            raise SystemExit("the X server gave no image of the screen")
        image = image_ptr.contents
        if image.bits_per_pixel not in (24, 32):
            raise SystemExit("unsupported pixel size %d" % image.bits_per_pixel)
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        layout = (image.width, image.height, image.bytes_per_line, image.bits_per_pixel // 8,
                  "little" if image.byte_order == 0 else "big",
                  (image.red_mask, image.green_mask, image.blue_mask))
        # The pixels are copied; the image and its buffer go with XFree.
        x.XFree(image.data)
        x.XFree(image_ptr)
        return data, layout
    finally:
        x.XCloseDisplay(display)


def png(data, layout):
    width, height, stride, step, order, masks = layout
    shifts = [shift_of(m) for m in masks]
    # Byte masks (the usual case) let whole rows be picked apart by slicing.
    offsets = None
    if all(m in (0xFF, 0xFF00, 0xFF0000, 0xFF000000) for m in masks):
        offsets = [s // 8 if order == "little" else step - 1 - s // 8 for s in shifts]
    rows = []
    for y in range(height):
        line = data[y * stride:y * stride + width * step]
        row = bytearray(1 + width * 3)
        if offsets:
            for channel, offset in enumerate(offsets):
                row[1 + channel::3] = line[offset::step]
        else:
            for x in range(width):
                pixel = int.from_bytes(line[x * step:x * step + step], order)
                row[1 + 3 * x:4 + 3 * x] = bytes(((pixel & m) >> s) & 0xFF for m, s in zip(masks, shifts))
        rows.append(bytes(row))

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)    # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    sys.stdout.buffer.write(png(*grab()))


if __name__ == "__main__":
    main()
