"""Screenshots as xwd takes them (of the root window or of one window),
read into the images the picture checks compare."""

import struct
import subprocess

import quorvane_e2e as e2e


def read_xwd(path):
    """A TrueColor XWD file (as xwd writes it) as an RGB image, each channel
    scaled from its mask's bits to 8 bits as a read-back would round it:
    value * 255 / (2^bits - 1), to the nearest whole number."""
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
    out = bytearray()
    for y in range(height):
        row = struct.unpack_from(f"{endian}{width}{code}", pixels, y * bytes_per_line)
        for v in row:
            for shift, top, table in channels:
                out.append(table[(v >> shift) & top])
    return e2e.Image(width, height, bytes(out)), depth


def take(path, *target):
    """Runs xwd on `target` (such as "-root" or "-id", WINDOW) into `path`
    and reads the result: (image, depth)."""
    with open(path, "wb") as f:
        subprocess.run(["xwd", "-silent", *target], stdout=f, check=True)
    return read_xwd(path)


def top_left(image, width, height):
    """The width x height rectangle at the top-left corner of `image`."""
    data = b"".join(image.data[y * image.width * 3:(y * image.width + width) * 3]
                    for y in range(height))
    return e2e.Image(width, height, data)


def bar_slot(image, p, tol):
    """The slot whose columns show the bar in row 100 (clear colour and bar
    only), or None when that is not exactly one slot."""
    green = [x for x in range(p.width) if e2e.matches(image.pixel(x, 100), (0, 1, 0.5), tol)]
    if not green or green[0] % p.slot or green != list(range(green[0], green[0] + p.slot)):
        return None
    return green[0] // p.slot
