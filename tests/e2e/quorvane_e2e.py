"""Helpers of the end-to-end tests: run a real Quorvane program on the X
server the test runs against (DISPLAY), with the frame probe preloaded, and
compare the frames it caught with the picture the program must present.

Environment, set by CTest (tests/e2e/CMakeLists.txt):
  QUORVANE_E2E_PROFILE   one of the sizes in sizes.txt, e.g. 800x600
  QUORVANE_E2E_PROGRAM   path of the built program for that profile
  QUORVANE_FRAME_PROBE   path of libquorvane_frame_probe.so
  QUORVANE_E2E_WORK      directory for the runs' files (kept after the run)
"""

import ctypes
import math
import os
import re
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The display profiles, as the programs are built with them.
PROFILES = {
    "800x600": dict(width=800, height=600, bits=16, rate=60, slot=13),
    "1024x768": dict(width=1024, height=768, bits=16, rate=60, slot=17),
    "1280x720": dict(width=1280, height=720, bits=16, rate=60, slot=21),
    "1920x1080": dict(width=1920, height=1080, bits=16, rate=60, slot=32),
}


def sizes():
    """The programs' sizes, as sizes.txt at the top of the tree lists them."""
    with open(os.path.join(ROOT, "sizes.txt")) as f:
        return [line.split("#", 1)[0].strip() for line in f
                if line.split("#", 1)[0].strip()]

SLOTS = 60
CLEAR = (0.0, 0.0, 0.5)
WAIT_SECONDS = float(os.environ.get("QUORVANE_E2E_WAIT", "60"))


@dataclass
class Profile:
    name: str
    width: int
    height: int
    bits: int
    rate: int
    slot: int

    @property
    def ruler_xs(self):
        """x of every ruler line: from 1 in steps of one slot while x <= width."""
        return list(range(1, self.width + 1, self.slot))

    @property
    def ruler_top(self):
        return 250

    @property
    def ruler_bottom(self):
        return self.height - 250

    @property
    def settings_text(self):
        return f"Display settings: {self.width}x{self.height} {self.bits}b @ {self.rate}Hz"

    @property
    def game_mode_string(self):
        return f"{self.width}x{self.height}:{self.bits}@{self.rate}"


def profile():
    name = os.environ["QUORVANE_E2E_PROFILE"]
    assert name in sizes(), f"{name} is not in sizes.txt"
    assert name in PROFILES, f"no expected profile for {name} in {__file__}"
    return Profile(name=name, **PROFILES[name])


def program_path():
    return os.environ["QUORVANE_E2E_PROGRAM"]


def probe_path():
    return os.environ["QUORVANE_FRAME_PROBE"]


# ---------------------------------------------------------------- images

@dataclass
class Image:
    width: int
    height: int
    data: bytes  # RGB, top row first

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


def read_ppm(path):
    with open(path, "rb") as f:
        raw = f.read()
    # P6 <ws> width <ws> height <ws> maxval <single ws> data, with
    # comments (# to the end of the line) allowed between the fields.
    m = re.match(rb"P6(?:\s|#[^\n]*\n)+(\d+)(?:\s|#[^\n]*\n)+(\d+)(?:\s|#[^\n]*\n)+(\d+)\s",
                 raw)
    assert m, f"{path} is not a binary PPM"
    width, height, maxval = (int(g) for g in m.groups())
    assert maxval == 255, f"{path}: maxval {maxval}"
    data = raw[m.end():m.end() + width * height * 3]
    assert len(data) == width * height * 3, f"{path}: short pixel data"
    return Image(width, height, data)


def tolerance(bits):
    """Largest difference, in 8-bit units, between a colour the program drew
    and what reads back from a buffer with `bits` bits per channel: the
    buffer rounds to the nearest of its 2^bits - 1 steps (half a step), and
    the 8-bit read-back rounds once more (half a unit). `bits` are the red,
    green and blue bits (anything after them is ignored)."""
    return tuple(255.0 * 0.5 / (2 ** b - 1) + 0.5 for b in list(bits)[:3])


def expected_bytes(colour):
    return tuple(255.0 * c for c in colour)


def fmt_rgb(p):
    return "rgb(%s)" % ",".join("%g" % round(c, 1) for c in p)


def matches(found, colour, tol):
    want = expected_bytes(colour)
    return all(abs(f - w) <= t for f, w, t in zip(found, want, tol))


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


_glyph_cache = None


def glut_library():
    """The GLUT library the program is linked with, as the loader finds it."""
    out = subprocess.run(["ldd", program_path()], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        m = re.match(r"\s*(libglut\S*) => (\S+)", line)
        if m:
            return m.group(2)
    raise AssertionError(f"{program_path()} is not linked with GLUT:\n{out}")


def font_8x13():
    """The glyphs of GLUT's 8x13 bitmap font, read from the freeglut library
    the programs use: (height, xorig, yorig, {code: (advance, rows)}), rows
    bottom row first, one byte per row, most significant bit leftmost."""
    global _glyph_cache
    if _glyph_cache is None:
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
        _glyph_cache = (font.height, font.xorig, font.yorig, glyphs)
    return _glyph_cache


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

RULER, BAR, TEXT = 1, 2, 4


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


def bar_columns(p, frame):
    """Columns the bar covers in frame `frame` (counting from 1): slot
    (frame - 1) mod 60, from x0 = slot * S to x1 = x0 + S. A quad covers the
    pixels whose centres (c + 0.5) lie inside it, so columns x0 .. x1 - 1."""
    slot = (frame - 1) % SLOTS
    return range(slot * p.slot, slot * p.slot + p.slot)


def ruler_columns(p):
    """Columns the ruler lines land on. Each line is a vertical GL_LINES
    segment at a whole x, exactly on the boundary between columns x - 1 and
    x. Mesa's llvmpipe rasterizes a one-pixel line as the one-pixel-wide
    rectangle around it, x - 0.5 .. x + 0.5, and takes the pixels whose
    centres lie inside with the left edge included: column x - 1."""
    return [x - 1 for x in p.ruler_xs]


def ruler_rows(p):
    """Rows of the band. The segment runs from y = 250 to y = height - 250;
    the pixels whose centres lie between are rows 250 .. height - 251."""
    return range(p.ruler_top, p.ruler_bottom)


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
    # The bar runs from y = 1 to past the bottom edge: every row but row 0.
    for x in bar_columns(p, frame):
        for y in range(1, p.height):
            mark(x, y, BAR)
    for x, baseline, text in texts:
        for (px, py) in text_pixels(x, baseline, text, top + p.height, p.height):
            if 0 <= px < p.width and top <= py < window_height:
                layers[py * window_width + px] |= TEXT
    return layers


def compare_picture(image, layers, tol, what, limit=8):
    """Every pixel of `image` against the colour its layers give. Returns a
    list of failure lines naming the pixel, what it should be and what it
    is (at most `limit`, then a count)."""
    colours = {}
    bad = []
    count = 0
    data = image.data
    w = image.width
    for i, layer in enumerate(layers):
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

TEXT_LINE = re.compile(r'text (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) "(.*)"$')


@dataclass
class DrawnText:
    x: object
    y: object
    window_x: float
    window_y: float
    colour: tuple
    font: str
    text: str


def read_texts(path):
    texts = []
    with open(path) as f:
        for line in f:
            m = TEXT_LINE.match(line.rstrip("\n"))
            assert m, f"{path}: bad line {line!r}"
            g = m.groups()
            text = re.sub(r"\\x([0-9a-f]{2})", lambda mm: chr(int(mm.group(1), 16)), g[9])
            text = text.replace('\\"', '"').replace("\\\\", "\\")
            texts.append(DrawnText(
                x=int(g[0]) if g[0] != "-" else None,
                y=int(g[1]) if g[1] != "-" else None,
                window_x=float(g[2]), window_y=float(g[3]),
                colour=tuple(float(c) for c in g[4:8]), font=g[8], text=text))
    return texts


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
    return "Average FPS: %4.2f" % float(ctypes.c_float(value).value)


# ---------------------------------------------------------------- runs

@dataclass
class Run:
    """One run of a real program with the probe preloaded."""
    directory: str
    process: subprocess.Popen
    args: list = field(default_factory=list)
    status: object = None

    def path(self, name):
        return os.path.join(self.directory, name)

    def frame_path(self, frame, suffix=".ppm"):
        return self.path("frame-%08d%s" % (frame, suffix))

    def log_lines(self):
        try:
            with open(self.path("probe.log")) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def log_events(self, name):
        return [line for line in self.log_lines() if line.split(" ", 1)[0] == name]

    def wait_for(self, condition, what, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            if self.process.poll() is not None and not condition():
                raise AssertionError(f"the program ended (status {self.process.returncode}) "
                                     f"while waiting for: {what}; files in {self.directory}")
            time.sleep(0.02)
        raise AssertionError(f"timed out waiting for: {what}; files in {self.directory}")

    def wait_frame(self, frame):
        self.wait_for(lambda: os.path.exists(self.frame_path(frame, ".txt")),
                      f"frame {frame} to be caught")

    def wait_exit(self, seconds=WAIT_SECONDS):
        try:
            self.status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {seconds} s; "
                                 f"files in {self.directory}")
        return self.status

    def stdout(self):
        with open(self.path("stdout"), "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.path("stderr"), "rb") as f:
            return f.read()

    def summary(self):
        with open(self.path("summary.txt")) as f:
            first, second = f.read().splitlines()[:2]
        fields = dict(kv.split("=", 1) for kv in first.split())
        fields["first-fault"] = second.split("=", 1)[1]
        return fields

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def work_directory(name):
    base = os.environ.get("QUORVANE_E2E_WORK") or os.path.join("/tmp", "quorvane-e2e")
    path = os.path.join(base, re.sub(r"[^A-Za-z0-9_.-]+", "_", name))
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def start(name, args=(), probe=None, env=None, with_probe=True, program=None, preexec_fn=None):
    """Starts the real program with the probe preloaded and configured by
    `probe` (QUORVANE_PROBE_* without the prefix). `preexec_fn` runs in the
    child before the program (as in subprocess.Popen)."""
    directory = work_directory(name)
    e = dict(os.environ)
    for k in list(e):
        if k.startswith("QUORVANE_PROBE_"):
            del e[k]
    if with_probe:
        e["LD_PRELOAD"] = probe_path()
        e["QUORVANE_PROBE_DIR"] = directory
        for k, v in (probe or {}).items():
            e["QUORVANE_PROBE_" + k] = str(v)
    if env:
        for k, v in env.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
    argv = [program or program_path(), *args]
    out = open(os.path.join(directory, "stdout"), "wb")
    err = open(os.path.join(directory, "stderr"), "wb")
    process = subprocess.Popen(argv, env=e, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                               preexec_fn=preexec_fn)
    out.close()
    err.close()
    return Run(directory=directory, process=process, args=argv)


def send_keys(*keys, display=None):
    env = dict(os.environ)
    if display:
        env["DISPLAY"] = display
    subprocess.run(["xdotool", "key", "--delay", "20", *keys], env=env, check=True,
                   stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------- the mode

class _ModeLine(ctypes.Structure):
    _fields_ = [
        ("hdisplay", ctypes.c_ushort), ("hsyncstart", ctypes.c_ushort),
        ("hsyncend", ctypes.c_ushort), ("htotal", ctypes.c_ushort),
        ("hskew", ctypes.c_ushort), ("vdisplay", ctypes.c_ushort),
        ("vsyncstart", ctypes.c_ushort), ("vsyncend", ctypes.c_ushort),
        ("vtotal", ctypes.c_ushort), ("flags", ctypes.c_uint),
        ("privsize", ctypes.c_int), ("private", ctypes.c_void_p),
    ]


def current_mode(display=None):
    """The X server's current video mode (width, height), asked through the
    XFree86-VidMode extension, the one GLUT's game mode switches with."""
    x11 = ctypes.CDLL("libX11.so.6")
    vm = ctypes.CDLL("libXxf86vm.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    vm.XF86VidModeGetModeLine.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(_ModeLine)]
    dpy = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    assert dpy, "cannot open the display"
    try:
        clock = ctypes.c_int()
        line = _ModeLine()
        assert vm.XF86VidModeGetModeLine(dpy, 0, ctypes.byref(clock), ctypes.byref(line))
        return (line.hdisplay, line.vdisplay)
    finally:
        x11.XCloseDisplay(dpy)


def mode_viewport(display=None):
    """Where in the desktop the monitor's picture starts: the
    XFree86-VidMode viewport's (x, y)."""
    x11 = ctypes.CDLL("libX11.so.6")
    vm = ctypes.CDLL("libXxf86vm.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    vm.XF86VidModeGetViewPort.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    dpy = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    assert dpy, "cannot open the display"
    try:
        x, y = ctypes.c_int(), ctypes.c_int()
        assert vm.XF86VidModeGetViewPort(dpy, 0, ctypes.byref(x), ctypes.byref(y))
        return (x.value, y.value)
    finally:
        x11.XCloseDisplay(dpy)


class _SetWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
        ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("cursor", ctypes.c_ulong),
    ]


def cover_and_uncover(x, y, width, height, seconds=0.3, display=None):
    """Maps a window over part of the screen for a moment and takes it away
    again, so that the window beneath gets an expose event."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateWindow.restype = ctypes.c_ulong
    x11.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                                  ctypes.POINTER(_SetWindowAttributes)]
    for name in ("XMapRaised", "XUnmapWindow", "XDestroyWindow"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    assert dpy, "cannot open the display"
    try:
        attributes = _SetWindowAttributes(override_redirect=1, background_pixel=0)
        cw_back_pixel, cw_override_redirect = 1 << 1, 1 << 9
        window = x11.XCreateWindow(dpy, x11.XDefaultRootWindow(dpy), x, y, width, height, 0,
                                   0, 1, None, cw_back_pixel | cw_override_redirect,
                                   ctypes.byref(attributes))
        x11.XMapRaised(dpy, window)
        x11.XSync(dpy, 0)
        time.sleep(seconds)
        x11.XUnmapWindow(dpy, window)
        x11.XDestroyWindow(dpy, window)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)
