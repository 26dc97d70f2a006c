"""The one oracle of what a Quorvane screen must show: the picture pixel by
pixel, the three texts, and the frame-rate meter's rule. The end-to-end
tests, the preview, the package check and the endurance run all judge with
it; the frame probe only records."""

import ctypes
import ctypes.util
import functools
import math
import os
import re
import subprocess

from .profiles import SLOTS

CLEAR = (0.0, 0.0, 0.5)
SAMPLE_WINDOW_MS = 1000

# Layers of a pixel: which passes cover it. MASK: not judged.
RULER, BAR, TEXT, MASK = 1, 2, 4, 8


# ---------------------------------------------------------------- colours

def tolerance(bits):
    """Largest difference, in 8-bit units, between a colour the program drew
    and what reads back from a buffer with `bits` bits per channel: the
    buffer rounds to the nearest of its 2^bits - 1 steps (half a step), and
    the 8-bit read-back rounds once more (half a unit). `bits` are the red,
    green and blue bits (anything after them is ignored)."""
    return tuple(255.0 * 0.5 / (2 ** b - 1) + 0.5 for b in list(bits)[:3])


def screenshot_tolerance(image):
    """A screenshot read from xwd (screen.read_xwd) widens the screen's
    channels to 8 bits as a read-back does, so a frame read back's
    tolerance holds. A picture ImageMagick has widened (a PNG of one) may
    differ by up to one whole step of the channels: twice that."""
    if image.bits:
        return tolerance(image.bits)
    return tuple(2 * t for t in tolerance((5, 6, 5)))


def expected_bytes(colour):
    return tuple(255.0 * c for c in colour)


def fmt_rgb(p):
    return "rgb(%s)" % ",".join("%g" % round(c, 1) for c in p)


def matches(found, colour, tol):
    want = expected_bytes(colour)
    return all(abs(f - w) <= t for f, w, t in zip(found, want, tol))


def layer_colour(layers):
    """Colour of a pixel covered by `layers`: additive blending onto the
    clear colour, each component clamped at 1."""
    colour = list(CLEAR)
    adds = []
    if layers & RULER:
        adds.append((1.0, 1.0, 1.0))
    if layers & TEXT:
        adds.append((1.0, 0.0, 0.0))
    if layers & BAR:
        adds.append((0.0, 1.0, 0.0))
    for a in adds:
        colour = [min(1.0, c + d) for c, d in zip(colour, a)]
    return tuple(colour)


def layer_name(layers):
    if layers == 0:
        return "clear colour"
    names = []
    if layers & RULER:
        names.append("ruler")
    if layers & TEXT:
        names.append("text")
    if layers & BAR:
        names.append("bar")
    return " + ".join(names) + " over clear colour"


# ---------------------------------------------------------------- the font

class _Font(ctypes.Structure):
    # freeglut's SFG_Font, the record behind GLUT_BITMAP_8_BY_13.
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("quantity", ctypes.c_int),
        ("height", ctypes.c_int),
        ("characters", ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))),
        ("xorig", ctypes.c_float),
        ("yorig", ctypes.c_float),
    ]


def glut_library(program=None):
    """The GLUT library the program is linked with, as the loader finds it
    (without a program: the system's freeglut)."""
    program = program or os.environ.get("QUORVANE_E2E_PROGRAM")
    if not program:
        return ctypes.util.find_library("glut")
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        m = re.match(r"\s*(libglut\S*) => (\S+)", line)
        if m:
            return m.group(2)
    raise AssertionError(f"{program} is not linked with GLUT:\n{out}")


@functools.lru_cache(maxsize=None)
def font_8x13():
    """The glyphs of GLUT's 8x13 bitmap font, read from the freeglut library
    the programs use: (height, xorig, yorig, {code: (advance, rows)}), rows
    bottom row first, one byte per row, most significant bit leftmost."""
    glut = ctypes.CDLL(glut_library())
    font = _Font.in_dll(glut, "fgFontFixed8x13")
    assert font.name.startswith(b"-misc-fixed-medium-r-normal--13"), font.name
    assert font.quantity == 256
    glyphs = {}
    for code in range(32, 127):
        face = font.characters[code]
        advance = face[0]
        rows = [face[1 + r] for r in range(font.height)]
        glyphs[code] = (advance, rows)
    return (font.height, font.xorig, font.yorig, glyphs)


def text_pixels(x, baseline, text, window_height, picture_height):
    """Pixels (image x, image y from the top) set by drawing `text` with its
    raster position at picture coordinates (x, baseline).

    The projection maps picture y to window y = picture_height - y, counted
    from the window's bottom; glBitmap puts a glyph's lower-left corner at
    the raster position less the font's origin, its bits cover the pixels
    whose centres lie in their unit squares, and each glyph moves the raster
    position right by its advance."""
    height, xorig, yorig, glyphs = font_8x13()
    pixels = set()
    wx = float(x)
    wy = float(picture_height - baseline)
    for ch in text:
        advance, rows = glyphs[ord(ch)]
        left = math.floor(wx - xorig)
        bottom = math.floor(wy - yorig)
        for r, bits in enumerate(rows):
            for c in range(8):
                if bits & (0x80 >> c):
                    gl_row = bottom + r
                    pixels.add((left + c, window_height - 1 - gl_row))
        wx += advance
    return pixels


# ---------------------------------------------------------------- the picture

def bar_columns(p, frame):
    """Columns the bar covers in frame `frame` (counting from 1): slot
    (frame - 1) mod 60, from x0 = slot * S to x1 = x0 + S. A quad covers the
    pixels whose centres (c + 0.5) lie inside it, so columns x0 .. x1 - 1
    (from the core's barFirstColumn, src/core/sweep_geometry.h)."""
    slot = (frame - 1) % SLOTS
    return range(slot * p.slot, slot * p.slot + p.slot)


def ruler_columns(p):
    """Columns the ruler lines land on. Each line is a vertical GL_LINES
    segment at a whole x, exactly on the boundary between columns x - 1 and
    x. Mesa's llvmpipe rasterizes a one-pixel line as the one-pixel-wide
    rectangle around it, x - 0.5 .. x + 0.5, and takes the pixels whose
    centres lie inside with the left edge included: column x - 1. The
    pattern's core has the same rule (rulerLineColumn in
    src/core/sweep_geometry.h), which the reader and its test pictures use;
    the reader's unit tests check it on frames captured from the programs."""
    return [x - 1 for x in p.ruler_xs]


def ruler_rows(p):
    """Rows of the band. The segment runs from y = 250 to y = height - 250;
    the pixels whose centres lie between are rows 250 .. height - 251."""
    return range(p.ruler_top, p.ruler_bottom)


def bar_rows(p):
    """The bar runs from y = 1 to past the bottom edge: every row but row 0."""
    return range(1, p.height)


def expected_texts(p, fps_text):
    return [(10, 24, "Quorvane"), (10, 40, fps_text), (10, 56, p.settings_text)]


def picture_layers(p, frame, window_width, window_height, texts):
    """Per pixel of the window (top row first), which passes cover it. The
    picture is the profile's rectangle at the window's top-left corner, the
    part the monitor shows (the viewport's lower edge is the window's height
    less the profile's); below and to the right of it only the clear colour
    shows."""
    layers = bytearray(window_width * window_height)
    top = 0  # image row of picture row 0

    def mark(x, y_picture, bit):
        y = top + y_picture
        if 0 <= x < min(window_width, p.width) and 0 <= y_picture < p.height and 0 <= y < window_height:
            layers[y * window_width + x] |= bit

    for x in ruler_columns(p):
        for y in ruler_rows(p):
            mark(x, y, RULER)
    for x in bar_columns(p, frame):
        for y in bar_rows(p):
            mark(x, y, BAR)
    for x, baseline, text in texts:
        for (px, py) in text_pixels(x, baseline, text, top + p.height, p.height):
            if 0 <= px < p.width and top <= py < window_height:
                layers[py * window_width + px] |= TEXT
    return layers


def row_layers(p, frame, y, texts):
    """One row of the picture (picture row y, across the profile's width):
    which passes cover each pixel."""
    row = bytearray(p.width)
    if y in ruler_rows(p):
        for x in ruler_columns(p):
            row[x] |= RULER
    if y in bar_rows(p):
        for x in bar_columns(p, frame):
            row[x] |= BAR
    for x, baseline, text in texts:
        for (px, py) in text_pixels(x, baseline, text, p.height, p.height):
            if py == y and 0 <= px < p.width:
                row[px] |= TEXT
    return row


def compare_picture(image, layers, tol, what, limit=8):
    """Every pixel of `image` against the colour its layers give (pixels
    marked MASK are not judged). Returns a list of failure lines naming the
    pixel, what it should be and what it is (at most `limit`, then a
    count)."""
    colours = {}
    bad = []
    count = 0
    data = image.data
    w = image.width
    for i, layer in enumerate(layers):
        if layer & MASK:
            continue
        found = (data[3 * i], data[3 * i + 1], data[3 * i + 2])
        key = (layer, found)
        ok = colours.get(key)
        if ok is None:
            ok = matches(found, layer_colour(layer), tol)
            colours[key] = ok
        if not ok:
            count += 1
            if len(bad) < limit:
                bad.append(f"{what}: pixel ({i % w}, {i // w}) expected {layer_name(layer)} "
                           f"{fmt_rgb(expected_bytes(layer_colour(layer)))} found {fmt_rgb(found)}")
    if count > limit:
        bad.append(f"{what}: ... {count} wrong pixels in all")
    return bad


# ---------------------------------------------------------------- texts

def text_faults(drawn, wanted, what):
    """The texts drawn in a frame against the wanted (x, baseline, text)
    list: same number, same order, each at its raster position, red, in the
    8x13 font."""
    faults = []
    found = [(t.x, t.y, t.text) for t in drawn]
    if found != wanted:
        faults.append(f"{what}: texts expected {wanted} found {found}")
    for t in drawn:
        if t.colour != (1.0, 0.0, 0.0, 1.0):
            faults.append(f"{what}: text {t.text!r} expected red rgba(1,0,0,1) "
                          f"found rgba{t.colour}")
        if t.font != "8x13":
            faults.append(f"{what}: text {t.text!r} expected font 8x13 found {t.font}")
    return faults


def fps_text(value):
    """The frame-rate line for a meter value, the value held as a float."""
    return "Average FPS: %4.2f" % float(ctypes.c_float(value).value)


class Meter:
    """The frame-rate meter's rule: every frame counts; once the 32-bit
    millisecond clock has moved on strictly more than 1000 ms since the last
    sample, the average is the frames counted (this one included) over that
    time, as a float, and the count starts again."""

    def __init__(self):
        self.count, self.last, self.fps = 0, 0, 0.0

    def frame(self, now):
        self.count += 1
        elapsed = (now - self.last) % 2 ** 32
        if elapsed > SAMPLE_WINDOW_MS:
            self.fps = float(ctypes.c_float(self.count * 1000.0 / elapsed).value)
            self.last, self.count = now, 0
        return fps_text(self.fps)


def meter_texts(answers):
    """The frame-rate line of each frame, for the elapsed times (ms) the
    frames were answered in turn."""
    meter = Meter()
    return [meter.frame(now) for now in answers]


# ---------------------------------------------------------------- judging

def follow_faults(p, records, tol, limit=20):
    """Judges the probe's follow records (probe.read_follow): frame n shows
    the bar in slot (n - 1) mod 60 and nothing else on the row read back,
    and the three texts with the frame-rate line the meter's rule gives for
    the times the program was answered. Returns (frames judged, faults),
    at most `limit` fault lines and then a count."""
    meter = Meter()
    faults, count, frames = [], 0, 0
    rows_seen, texts_seen = {}, {}
    expected_frame = 0
    for record in records:
        frames += 1
        expected_frame += 1
        found = []
        if record.frame != expected_frame:
            found.append(f"frame {expected_frame}: the probe recorded frame {record.frame}")
            expected_frame = record.frame
        if record.ms is None:
            found.append(f"frame {record.frame}: the program did not ask GLUT's elapsed time")
            fps = fps_text(meter.fps)
        else:
            fps = meter.frame(record.ms)
        slot = (record.frame - 1) % SLOTS
        key = (record.row_y, record.row, slot)
        if key not in rows_seen:
            rows_seen[key] = _row_faults(p, record, tol)
        found += [f"frame {record.frame}: {f}" for f in rows_seen[key]]
        tkey = (id(record.texts), fps)
        if tkey not in texts_seen:
            texts_seen[tkey] = text_faults(record.texts, expected_texts(p, fps), "")
        found += [f"frame {record.frame}{f}" for f in texts_seen[tkey]]
        count += len(found)
        faults += found[:max(0, limit - len(faults))]
    if count > limit:
        faults.append(f"... {count} faults in all")
    return frames, faults


def _row_faults(p, record, tol):
    # The row as runs (first column, colour) against the oracle's row.
    want = row_layers(p, record.frame, record.row_y, [])
    runs = record.runs + [(len(want), None)]
    if len(want) != p.width:
        return [f"row {record.row_y} has {len(want)} pixels, expected {p.width}"]
    for (x0, colour), (x1, _) in zip(runs, runs[1:]):
        for x in range(x0, min(x1, len(want))):
            if not matches(colour, layer_colour(want[x]), tol):
                return [f"row {record.row_y} pixel x={x} expected {layer_name(want[x])} "
                        f"{fmt_rgb(expected_bytes(layer_colour(want[x])))} found "
                        f"{fmt_rgb(colour)} (bar in slot {(record.frame - 1) % SLOTS})"]
    if runs[-2][0] >= p.width or runs[0][0] != 0:
        return [f"row {record.row_y}: runs {record.runs} do not cover 0..{p.width - 1}"]
    return []


def bar_slot(image, p, tol, row=100):
    """The slot the bar stands in on a screenshot (row 100 holds only the
    clear colour and the bar), or None when no bar shows; a bar that is not
    one aligned slot wide is an AssertionError."""
    green = [x for x in range(min(image.width, p.width))
             if matches(image.pixel(x, row), layer_colour(BAR), tol)]
    if not green:
        return None
    assert green == list(range(green[0], green[0] + p.slot)) and green[0] % p.slot == 0, (
        f"bar columns at row {row}: {green}, not one aligned slot of {p.slot}")
    return green[0] // p.slot


def screen_faults(image, p, tol=None, fps=None, what="screen"):
    """Judges a screenshot of a program's picture (the screen in its own
    mode, or the picture's rectangle cut from a larger one): the bar in one
    slot, and every pixel as the frame with the bar in that slot must show
    it. The frame-rate line is judged when its text `fps` is known (a held
    clock); otherwise its place is not judged. Returns (slot, faults); slot
    None: no bar in one slot."""
    tol = tol or screenshot_tolerance(image)
    if (image.width, image.height) != (p.width, p.height):
        return None, [f"screen is {image.width}x{image.height}, expected {p.width}x{p.height}"]
    try:
        slot = bar_slot(image, p, tol)
    except AssertionError as e:
        return None, [str(e)]
    if slot is None:
        return None, ["no bar on the screen"]
    texts = [t for t in expected_texts(p, fps or "") if fps or t[1] != 40]
    layers = picture_layers(p, slot + 1, image.width, image.height, texts)
    if fps is None:
        # The frame-rate line: 8 pixels a character, at most 27 of them, the
        # font's 13 rows around the baseline.
        for y in range(40 - 11, 40 + 4):
            for x in range(10, min(p.width, 10 + 8 * 27)):
                layers[y * image.width + x] = MASK
    return slot, compare_picture(image, layers, tol, f"{what} (bar in slot {slot})")
