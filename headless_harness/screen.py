"""Images: the frames the probe reads back (binary PPM), screenshots of a
server's screen or of one window (xwd), and pictures ImageMagick reads."""

import os
import re
import struct
import subprocess
import tempfile
from dataclasses import dataclass

from .x11 import X_CLIENT_SECONDS

CONVERT = "/usr/bin/convert"


@dataclass
class Image:
    width: int
    height: int
    data: bytes  # RGB, top row first
    bits: tuple = None  # red, green and blue bits of the screen it was taken of

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def row(self, y):
        return [self.pixel(x, y) for x in range(self.width)]


def parse_ppm(raw, what):
    # P6 <ws> width <ws> height <ws> maxval <single ws> data, with
    # comments (# to the end of the line) allowed between the fields.
    m = re.match(rb"P6(?:\s|#[^\n]*\n)+(\d+)(?:\s|#[^\n]*\n)+(\d+)(?:\s|#[^\n]*\n)+(\d+)\s",
                 raw)
    assert m, f"{what} is not a binary PPM"
    width, height, maxval = (int(g) for g in m.groups())
    assert maxval == 255, f"{what}: maxval {maxval}"
    data = raw[m.end():m.end() + width * height * 3]
    assert len(data) == width * height * 3, f"{what}: short pixel data"
    return Image(width, height, data)


def read_ppm(path):
    with open(path, "rb") as f:
        return parse_ppm(f.read(), path)


def read_image(path):
    """Any picture ImageMagick reads (PNG, xwd), as 8-bit RGB."""
    raw = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True).stdout
    return parse_ppm(raw, path)


def read_xwd(path):
    """A TrueColor XWD file (as xwd writes it) as an RGB image, each channel
    scaled from its mask's bits to 8 bits as a read-back would round it:
    value * 255 / (2^bits - 1), to the nearest whole number. Returns
    (image, depth)."""
    with open(path, "rb") as f:
        raw = f.read()
    header = struct.unpack(">25I", raw[:100])
    (header_size, _, _, depth, width, height, _, byte_order, _, _, _, bits_per_pixel,
     bytes_per_line, visual_class, red_mask, green_mask, blue_mask, _, _, ncolors) = header[:20]
    assert visual_class == 4, f"{path}: not a TrueColor visual ({visual_class})"
    assert bits_per_pixel in (16, 32), f"{path}: {bits_per_pixel} bits per pixel"
    pixels = raw[header_size + 12 * ncolors:]
    code = {16: "H", 32: "I"}[bits_per_pixel]
    endian = "<" if byte_order == 0 else ">"

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        return shift, top, [round(v * 255 / top) for v in range(top + 1)]

    channels = [channel(m) for m in (red_mask, green_mask, blue_mask)]
    # Each pixel value's three bytes, worked out once per value seen.
    colours = {}

    def colour(v):
        c = colours.get(v)
        if c is None:
            c = colours[v] = bytes(table[(v >> shift) & top] for shift, top, table in channels)
        return c
    rows = []
    for y in range(height):
        row = struct.unpack_from(f"{endian}{width}{code}", pixels, y * bytes_per_line)
        rows.append(b"".join(map(colour, row)))
    bits = tuple(top.bit_length() for _, top, _ in channels)
    return Image(width, height, b"".join(rows), bits), depth


def take_xwd(path, *target, display=None):
    """Runs xwd on `target` (such as "-root" or "-id", WINDOW) into `path`
    and reads the result: (image, depth)."""
    env = dict(os.environ, DISPLAY=display) if display else None
    with open(path, "wb") as f:
        subprocess.run(["xwd", "-silent", *target], stdout=f, check=True, env=env,
                       timeout=X_CLIENT_SECONDS)
    return read_xwd(path)


def screenshot(display, xwd_path=None, window=None):
    """The server's screen (or one window) now, as an Image; the xwd file is
    kept at `xwd_path` when given. None when xwd fails (a server that is
    still starting, or a compositor that keeps the root from it)."""
    target = ["-id", str(window)] if window else ["-root"]
    try:
        if xwd_path:
            return take_xwd(xwd_path, *target, display=display)[0]
        with tempfile.NamedTemporaryFile(suffix=".xwd") as tmp:
            return take_xwd(tmp.name, *target, display=display)[0]
    except subprocess.CalledProcessError:
        return None


def top_left(image, width, height):
    """The width x height rectangle at the top-left corner of `image`."""
    data = b"".join(image.data[y * image.width * 3:(y * image.width + width) * 3]
                    for y in range(height))
    return Image(width, height, data, image.bits)


def save_png(source, png):
    """A PNG without time stamps, so the same picture gives the same file."""
    subprocess.run([CONVERT, source, "-strip", "-define", "png:exclude-chunks=date,time",
                    "PNG:" + png], check=True)
