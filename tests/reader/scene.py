"""The camera model of the reader's test data: the real programs' frames,
shown by a sharp monitor and a soft projector, put in perspective into a
dark room and photographed by a camera with blur, noise, vignetting and
JPEG compression.

A photo is made a strip of rows at a time (Scene): nothing of its size is
held in floating point, only the 8-bit picture that is written, so a
67-megapixel photo needs no more than a small one besides that picture.

All light is linear (0 = black, 1 = the monitor's white at the camera's
exposure) until the camera's tone curve turns it into 8-bit values.
Images are numpy arrays in OpenCV's channel order (B, G, R).
"""

import math
import os
import re
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from headless_harness import oracle  # noqa: E402
from headless_harness.profiles import Profile  # noqa: E402

SLOTS = 60


# ---------------------------------------------------------------- frames

# A program's name as modes.txt makes it: WIDTHxHEIGHT at 60 Hz,
# WIDTHxHEIGHT-HZhz at other rates; the name of its folder of frames.
PROGRAM_NAME = re.compile(r"(\d+)x(\d+)(?:-(\d+)hz)?")


class Frames:
    """The 60 captured frames of one program: frames.slot(s) shows the bar
    in slot s (as 8-bit BGR, exactly the read-back). The last few read are
    kept (a video's two displays show nearby slots)."""

    KEEP = 8

    def __init__(self, directory):
        self.directory = directory
        self.name = os.path.basename(os.path.normpath(directory))
        m = PROGRAM_NAME.fullmatch(self.name)
        if not m:
            raise ValueError(f"{directory}: not a frames/WIDTHxHEIGHT[-HZhz] folder")
        self.width, self.height = int(m.group(1)), int(m.group(2))
        self.rate = int(m.group(3) or 60)
        self.size = f"{self.width}x{self.height}"
        self.profile = Profile(name=self.name, width=self.width, height=self.height, bits=16,
                               rate=self.rate, slot=self.width // SLOTS)
        self._slots = {}
        self.band = None

    def slot(self, s, fps_line=None):
        """The frame showing slot s; with `fps_line` (such as "Average FPS:
        59.94"), a copy with its frame-rate line drawn again to say so."""
        s %= SLOTS
        picture = self._slots.pop(s, None)
        if picture is None:
            path = os.path.join(self.directory, "slot-%02d.png" % s)
            picture = cv2.imread(path, cv2.IMREAD_COLOR)
            if picture is None:
                raise FileNotFoundError(path)
            if len(self._slots) >= self.KEEP:
                self._slots.pop(next(iter(self._slots)))
        self._slots[s] = picture
        return picture if fps_line is None else with_frame_rate(picture, fps_line, self.profile)

    def ruler_band(self):
        """Rows (first, last + 1) of the ruler band, found in the picture:
        the rows where white pixels stand in many columns."""
        if self.band is None:
            picture = self.slot(30)
            white = np.all(picture >= 240, axis=2).sum(axis=1)
            rows = np.nonzero(white >= 20)[0]
            self.band = (int(rows[0]), int(rows[-1]) + 1)
        return self.band


def with_frame_rate(picture, fps_line, profile):
    """A copy of a captured frame with its frame-rate line showing
    `fps_line` instead, as the program draws it once its meter has taken a
    sample (the frames captured are its first 60, taken before the first,
    so they show "Average FPS: 0.00"): the red taken off the line's rows,
    where nothing else is red, and the line drawn again in the programs' font
    at its place, both from the harness's oracle (headless_harness/oracle.py,
    which the end-to-end tests hold to the programs' own pixels)."""
    out = picture.copy()
    height = out.shape[0]
    glyph_height, _, yorig, _ = oracle.font_8x13()
    x, baseline, _ = oracle.expected_texts(profile, fps_line)[1]
    bottom = baseline + int(math.ceil(yorig))
    out[max(0, bottom - glyph_height):bottom, :, 2] = 0
    for px, py in oracle.text_pixels(x, baseline, fps_line, height, height):
        if 0 <= py < height and 0 <= px < out.shape[1]:
            out[py, px, 2] = 255
    return out


def load_all(frames_root, max_pixels=None):
    """Every captured program under DATA/frames, by name; with
    `max_pixels`, those whose picture is no larger."""
    result = {}
    for name in sorted(os.listdir(frames_root)):
        if PROGRAM_NAME.fullmatch(name):
            frames = Frames(os.path.join(frames_root, name))
            if max_pixels is None or frames.width * frames.height <= max_pixels:
                result[name] = frames
    return result


# ---------------------------------------------------------------- displays

def to_light(picture):
    """8-bit pixel values as the fraction of full drive, float32."""
    light = picture.astype(np.float32)
    light *= 1.0 / 255.0
    return light


class Display:
    """How a display turns pixel values into light: black level, gamma,
    tint (a gain per channel), brightness and softness (a blur in screen
    pixels)."""

    def __init__(self, kind, black, gamma, tint, brightness, blur):
        self.kind = kind
        self.black = black
        self.gamma = gamma
        self.tint = np.array(tint, np.float32)
        self.brightness = brightness
        self.blur = blur

    @staticmethod
    def monitor(rng):
        return Display("monitor", black=rng.uniform(0.002, 0.01), gamma=rng.uniform(2.0, 2.4),
                       tint=[rng.uniform(0.95, 1.05), 1.0, rng.uniform(0.95, 1.05)],
                       brightness=rng.uniform(0.7, 1.0), blur=rng.uniform(0.0, 0.3))

    @staticmethod
    def projector(rng):
        warm = rng.uniform(0.0, 0.3)
        return Display("projector", black=rng.uniform(0.02, 0.08), gamma=rng.uniform(1.6, 2.8),
                       tint=[1.0 - warm + rng.uniform(-0.1, 0.1), rng.uniform(0.85, 1.0),
                             1.0 + rng.uniform(-0.1, 0.1)],
                       brightness=rng.uniform(0.25, 0.6), blur=rng.uniform(0.7, 1.8))

    def emit(self, drive):
        """Light emitted for `drive` (0..1 per channel, float32; used up:
        the light is worked out in its place)."""
        light = np.power(drive, self.gamma, out=drive)
        light *= 1.0 - self.black
        light += self.black
        light *= self.tint * self.brightness
        if self.blur > 0.05:
            light = cv2.GaussianBlur(light, (0, 0), self.blur)
        return light


def mix_rows(old, new, weights):
    """A picture whose row y is (1 - w[y]) * old + w[y] * new (emitted
    light, float32): what an exposure collects from a display whose
    scan-out replaced `old` by `new` during it. Made in `old`'s place;
    `new` is used up too."""
    w = weights.astype(np.float32)[:, None, None]
    new *= w
    old *= 1.0 - w
    old += new
    return old


def row_weights(height, exposure_end, exposure, active=0.96):
    """Fraction of an exposure that saw the new frame, per row, when the
    new frame's scan-out starts at time 0 and reaches row y at
    y / height * active (times in refresh periods) and the exposure lasts
    `exposure` up to `exposure_end`."""
    t_row = (np.arange(height) + 0.5) / height * active
    return np.clip((exposure_end - t_row) / exposure, 0.0, 1.0)


# ---------------------------------------------------------------- geometry

def screen_corners(width, height, scale, yaw, pitch, roll, centre, focal):
    """Corners in the photo (top-left, top-right, bottom-right,
    bottom-left) of a flat screen `width` x `height` screen pixels, seen
    `scale` photo pixels per screen pixel at its centre, turned by `yaw`
    and `pitch` (degrees, about its vertical and horizontal axes) and
    rolled by `roll` in the picture, its centre at `centre`, through a
    pinhole camera of focal length `focal` photo pixels."""
    w, h = width * scale, height * scale
    pts = np.array([[-w / 2, -h / 2, 0], [w / 2, -h / 2, 0], [w / 2, h / 2, 0],
                    [-w / 2, h / 2, 0]], np.float64)
    a, b = math.radians(yaw), math.radians(pitch)
    ry = np.array([[math.cos(a), 0, math.sin(a)], [0, 1, 0], [-math.sin(a), 0, math.cos(a)]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    pts = pts @ (ry @ rx).T
    pts[:, 2] += focal
    uv = pts[:, :2] * (focal / pts[:, 2:3])
    c = math.radians(roll)
    rz = np.array([[math.cos(c), -math.sin(c)], [math.sin(c), math.cos(c)]])
    uv = uv @ rz.T
    return uv + np.asarray(centre, np.float64)


def homography(width, height, corners):
    src = np.array([[0, 0], [width, 0], [width, height], [0, height]], np.float32)
    return cv2.getPerspectiveTransform(src, np.asarray(corners, np.float32))


class Paste:
    """The screen picture `light` (float32, screen pixels) added onto a
    photo, mapped onto `corners`. Screens emit light; whatever is behind
    them is covered. draw() puts it onto any strip of the photo's rows."""

    def __init__(self, light, corners, photo_width, photo_height, alpha=1.0):
        h, w = light.shape[:2]
        self.x0 = max(0, int(math.floor(corners[:, 0].min())) - 2)
        self.y0 = max(0, int(math.floor(corners[:, 1].min())) - 2)
        self.x1 = min(photo_width, int(math.ceil(corners[:, 0].max())) + 3)
        self.y1 = min(photo_height, int(math.ceil(corners[:, 1].max())) + 3)
        self.alpha = alpha
        if self.x1 <= self.x0 or self.y1 <= self.y0:
            self.light = None
            return
        H = homography(w, h, corners - np.array([self.x0, self.y0]))
        # Each photo pixel integrates about 1/scale screen pixels: a light
        # pre-filter, well short of what would stop the ruler from aliasing.
        side = math.dist(corners[0], corners[1]) / w
        if side < 1.0:
            light = cv2.GaussianBlur(light, (0, 0), 0.35 / side)
        # Sampled at the photo pixels' centres: the source is addressed at
        # pixel centres too, so shift by half a pixel on both sides.
        shift = np.array([[1, 0, -0.5], [0, 1, -0.5], [0, 0, 1]])
        unshift = np.array([[1, 0, 0.5], [0, 1, 0.5], [0, 0, 1]])
        self.H = shift @ H @ unshift
        self.light = light
        self.ones = np.ones((h, w), np.float32)

    def draw(self, strip, top):
        """Onto `strip`, the photo's rows from `top` on."""
        if self.light is None:
            return
        a, b = max(self.y0, top), min(self.y1, top + strip.shape[0])
        if b <= a:
            return
        # The same mapping, its output starting `a - y0` rows further down.
        H = np.array([[1, 0, 0], [0, 1, self.y0 - a], [0, 0, 1]]) @ self.H
        size = (self.x1 - self.x0, b - a)
        warped = cv2.warpPerspective(self.light, H, size, flags=cv2.INTER_LINEAR,
                                     borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        mask = cv2.warpPerspective(self.ones, H, size, flags=cv2.INTER_LINEAR,
                                   borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        region = strip[a - top:b - top, self.x0:self.x1]
        if self.alpha != 1.0:
            mask *= self.alpha
            warped *= self.alpha
        region *= 1.0 - mask[:, :, None]
        region += warped


class FillQuad:
    """A filled quadrilateral (anti-aliased), drawn onto any strip."""

    def __init__(self, corners, colour):
        self.points = np.round(np.asarray(corners) * 16).astype(np.int32)
        self.colour = [float(c) for c in colour]

    def draw(self, strip, top):
        # 4 fractional bits: moving by whole rows keeps every edge the same.
        cv2.fillConvexPoly(strip, self.points - np.array([0, 16 * top], np.int32), self.colour,
                           lineType=cv2.LINE_AA, shift=4)


def fill_quad(scene, corners, colour):
    """Draws onto the whole picture `scene`."""
    FillQuad(corners, colour).draw(scene, 0)


def grow(corners, fraction):
    centre = corners.mean(axis=0)
    return centre + (corners - centre) * (1.0 + fraction)


# ---------------------------------------------------------------- scaling by rows

def _linear_taps(source, target):
    """cv2.resize's INTER_LINEAR taps from `source` to `target` rows:
    (first, second, weight of the first, weight of the second)."""
    f = ((np.arange(target) + 0.5) * (source / target) - 0.5).astype(np.float32)
    first = np.floor(f).astype(np.int64)
    f -= first.astype(np.float32)
    before = first < 0
    f[before], first[before] = 0, 0
    after = first >= source - 1
    f[after], first[after] = 0, source - 1
    return first, np.minimum(first + 1, source - 1), np.float32(1) - f, f


def linear_rows(small, width, height, y0, y1):
    """Rows y0..y1 of cv2.resize(small, (width, height), INTER_LINEAR)
    (to within a rounding), from the few rows of `small` they need."""
    if (y0, y1) == (0, height):
        return cv2.resize(small, (width, height), interpolation=cv2.INTER_LINEAR)
    y_first, y_second, y_w1, y_w2 = (t[y0:y1] for t in _linear_taps(small.shape[0], height))
    base = int(y_first.min())
    rows = small[base:int(y_second.max()) + 1]
    # Across first, as cv2.resize does: with the rows kept as they are,
    # it makes the same pass along each row as for the whole picture.
    across = cv2.resize(rows, (width, rows.shape[0]), interpolation=cv2.INTER_LINEAR)
    out = across[y_first - base] * y_w1[:, None, None]
    out += across[y_second - base] * y_w2[:, None, None]
    return out


class AreaSum:
    """cv2.resize(picture, (width, height), INTER_AREA) (to within a
    rounding) of a picture given a strip of rows at a time, in order."""

    def __init__(self, source_width, source_height, width, height, channels=3):
        self.width, self.height = width, height
        # Each source row's share of each target row it falls in.
        scale = source_height / height
        self.rows = [[] for _ in range(source_height)]
        for dy in range(height):
            f1, f2 = dy * scale, dy * scale + scale
            cell = min(scale, source_height - f1)
            s1, s2 = math.ceil(f1), min(math.floor(f2), source_height - 1)
            s1 = min(s1, s2)
            if s1 - f1 > 1e-3:
                self.rows[s1 - 1].append((dy, (s1 - f1) / cell))
            for sy in range(s1, s2):
                self.rows[sy].append((dy, 1.0 / cell))
            if f2 - s2 > 1e-3:
                self.rows[s2].append((dy, min(f2 - s2, 1.0, cell) / cell))
        self.sum = np.zeros((height, width, channels), np.float32)

    def add(self, strip, top):
        if strip.shape[0] == len(self.rows):
            self.sum = cv2.resize(strip, (self.width, self.height), interpolation=cv2.INTER_AREA)
            return
        across = cv2.resize(strip, (self.width, strip.shape[0]), interpolation=cv2.INTER_AREA)
        for k, row in enumerate(across):
            for dy, share in self.rows[top + k]:
                self.sum[dy] += row * np.float32(share)


# ---------------------------------------------------------------- the scene

# Floating-point bytes a strip of a scene's rows may take per layer.
STRIP_BYTES = 4 << 20


class Scene:
    """The light in front of the camera: a dark room, what is drawn on it
    in order (bezels, screens), and the light the screens spill around.
    It is held as the steps that make it; rows(y0, y1) works out any strip
    of it. A picture small enough for one strip is worked out only once."""

    def __init__(self, width, height, room_small=None, backdrop=None, strip_rows=None):
        self.width, self.height = width, height
        self.room_small, self.backdrop = room_small, backdrop
        self.steps = []
        self.spill_small = None
        self.kept = None
        self.strip_rows = strip_rows or max(32, STRIP_BYTES // (width * 3 * 4))

    def fill_quad(self, corners, colour):
        self.steps.append(FillQuad(corners, colour))

    def paste(self, light, corners, alpha=1.0):
        self.steps.append(Paste(light, corners, self.width, self.height, alpha))

    def strips(self):
        return [(y, min(self.height, y + self.strip_rows))
                for y in range(0, self.height, self.strip_rows)]

    def rows(self, y0, y1):
        """Rows y0..y1 of the scene, a new float32 array."""
        if self.kept is not None and self.kept[0] == (y0, y1):
            strip = self.kept[1]
            self.kept = None
            return strip
        if self.backdrop is not None:
            strip = self.backdrop[y0:y1].copy()
        else:
            strip = linear_rows(self.room_small, self.width, self.height, y0, y1)
        for step in self.steps:
            step.draw(strip, y0)
        if self.spill_small is not None:
            light = linear_rows(self.spill_small, self.width, self.height, y0, y1)
            light *= self.spill_amount
            strip += light
        return strip

    def spill(self, amount):
        """Light the screens throw on what is around them."""
        total = AreaSum(self.width, self.height, max(8, self.width // 16),
                        max(8, self.height // 16))
        whole = None
        for y0, y1 in self.strips():
            strip = self.rows(y0, y1)
            total.add(strip, y0)
            if (y0, y1) == (0, self.height):
                whole = strip
        self.spill_small = cv2.GaussianBlur(total.sum, (0, 0), 3.0)
        self.spill_amount = amount
        if whole is not None:
            # The one strip: spilt on now, kept for the camera.
            light = linear_rows(self.spill_small, self.width, self.height, 0, self.height)
            light *= amount
            whole += light
            self.kept = ((0, self.height), whole)


# ---------------------------------------------------------------- the room

def room(rng, width, height):
    """A dark, uneven room: light falling off across walls and furniture,
    a lamp now and then. Made at an eighth of the size (it has no sharp
    detail): linear_rows() scales it up."""
    sw, sh = max(16, width // 8), max(16, height // 8)
    level = rng.uniform(0.004, 0.03)
    coarse = rng.uniform(0.3, 1.0, (rng.integers(3, 7), rng.integers(3, 7), 1)).astype(np.float32)
    coarse = coarse * np.array([rng.uniform(0.8, 1.1), 1.0, rng.uniform(0.9, 1.3)], np.float32)
    scene = np.clip(cv2.resize(coarse, (sw, sh), interpolation=cv2.INTER_CUBIC), 0.05, None)
    scene = (scene * level).astype(np.float32)
    # Furniture and walls: a few dim shapes with soft edges.
    for _ in range(rng.integers(2, 7)):
        x, y = rng.uniform(0, sw), rng.uniform(sh * 0.3, sh)
        w, h = rng.uniform(0.05, 0.5) * sw, rng.uniform(0.05, 0.4) * sh
        c = rng.uniform(0.2, 2.5) * level
        tint = [c * rng.uniform(0.6, 1.0), c * rng.uniform(0.7, 1.0), c]
        cv2.rectangle(scene, (int(x - w / 2), int(y - h / 2)), (int(x + w / 2), int(y + h / 2)),
                      tint, -1)
    scene = cv2.GaussianBlur(scene, (0, 0), max(0.7, sw / 300))
    if rng.random() < 0.3:
        # A lamp or a window somewhere: a warm glow.
        yy, xx = np.mgrid[0:sh, 0:sw].astype(np.float32)
        cx, cy = rng.uniform(0, sw), rng.uniform(0, sh * 0.6)
        r = rng.uniform(0.1, 0.3) * sw
        glow = np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * r * r)) * rng.uniform(0.02, 0.08)
        scene += glow[:, :, None] * np.array([0.5, 0.8, 1.0], np.float32)
    return scene


# ---------------------------------------------------------------- the camera

TONE_STEPS = 4096
# sRGB-like tone curve, as a table from linear light (in 1/4095 steps).
TONE = (np.power(np.arange(TONE_STEPS) / (TONE_STEPS - 1), 1.0 / 2.2) * 255.0 + 0.5).astype(np.uint8)


class Camera:
    def __init__(self, rng, width, height, video=False):
        self.width, self.height = width, height
        self.blur = rng.uniform(0.4, 1.3) if not video else rng.uniform(0.4, 0.9)
        self.gain = rng.uniform(0.7, 1.2)
        self.read_noise = rng.uniform(0.002, 0.008)
        self.shot_noise = rng.uniform(0.004, 0.015)
        self.vignette = rng.uniform(0.15, 0.45)
        self.quality = int(rng.integers(70, 96))
        # A video's frames all need it whole; a photo's strips each their own.
        self.falloff = self.falloff_rows(0, height) if video else None
        self.bank = None

    def falloff_rows(self, y0, y1):
        """Vignetting and gain of rows y0..y1, float32 (rows, width, 1)."""
        width, height = self.width, self.height
        yy, xx = np.arange(y0, y1)[:, None], np.arange(width)[None, :]
        r2 = ((xx - width / 2) ** 2 + (yy - height / 2) ** 2) / ((width / 2) ** 2 + (height / 2) ** 2)
        return ((1.0 - self.vignette * r2) * self.gain).astype(np.float32)[:, :, None]

    def noise_bank(self, rng, count=6):
        """Noise fields to draw from for a video's frames (making a fresh
        one per frame costs more than all the rest)."""
        self.bank = []
        for _ in range(count):
            cv2.setRNGSeed(int(rng.integers(1 << 31)))
            noise = np.empty((self.height, self.width, 3), np.float32)
            cv2.randn(noise, 0.0, 1.0)
            self.bank.append(noise)

    def expose(self, rng, scene):
        """8-bit BGR picture of the Scene `scene`: lens blur, vignetting,
        shot and read noise, the tone curve. Made a strip at a time: the
        lens blur reaches `margin` rows into the strips on either side."""
        height = self.height
        picture = np.empty((height, self.width, 3), np.uint8)
        margin = int(math.ceil(4 * self.blur)) + 2
        if self.bank:
            # A video: one of the bank's fields, shifted by a random amount.
            field = self.bank[int(rng.integers(len(self.bank)))]
            field = np.roll(field, (int(rng.integers(self.height)), int(rng.integers(self.width))),
                            axis=(0, 1))
        else:
            # OpenCV's generator is several times faster than numpy's here;
            # seeded from `rng`, it stays deterministic (and one stream,
            # strip after strip, is the same as one for the whole).
            cv2.setRNGSeed(int(rng.integers(1 << 31)))
        for y0, y1 in scene.strips():
            a, b = max(0, y0 - margin), min(height, y1 + margin)
            light = cv2.GaussianBlur(scene.rows(a, b), (0, 0), self.blur)[y0 - a:y1 - a]
            if self.bank:
                noise = field[y0:y1]
            else:
                noise = np.empty_like(light)
                cv2.randn(noise, 0.0, 1.0)
            light *= self.falloff[y0:y1] if self.falloff is not None else \
                self.falloff_rows(y0, y1)
            sigma = np.maximum(light, 0.0)
            sigma *= self.shot_noise ** 2
            sigma += self.read_noise ** 2
            np.sqrt(sigma, out=sigma)
            sigma *= noise
            light += sigma
            light *= TONE_STEPS - 1
            np.clip(light, 0, TONE_STEPS - 1, out=light)
            picture[y0:y1] = TONE[light.astype(np.uint16)]
        return picture
