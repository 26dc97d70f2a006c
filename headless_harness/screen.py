"""Images: the frames the probe reads back (binary PPM) and screenshots of
a server's screen (xwd, converted by ImageMagick)."""

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass

CONVERT = "/usr/bin/convert"


@dataclass
class Image:
    width: int
    height: int
    data: bytes  # RGB, top row first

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


def screenshot(display, xwd_path=None, window=None):
    """The server's screen (or one window) now, as an Image; the xwd file is
    kept at `xwd_path` when given. None when xwd fails (a server that is
    still starting, or a compositor that keeps the root from it)."""
    target = ["-id", str(window)] if window else ["-root"]
    env = dict(os.environ, DISPLAY=display)
    with tempfile.NamedTemporaryFile(suffix=".xwd", delete=xwd_path is None) as tmp:
        path = xwd_path or tmp.name
        with open(path, "wb") as out:
            if subprocess.run(["xwd", *target, "-silent"], stdout=out, env=env,
                              stderr=subprocess.DEVNULL).returncode != 0:
                return None
        return read_image("xwd:" + path)


def save_png(source, png):
    """A PNG without time stamps, so the same picture gives the same file."""
    subprocess.run([CONVERT, source, "-strip", "-define", "png:exclude-chunks=date,time",
                    "PNG:" + png], check=True)
