"""The camera model of the reader's test data: the real programs' frames,
shown by a sharp monitor and a soft projector, put in perspective into a
dark room and photographed by a camera with blur, noise, vignetting and
JPEG compression.

All light is linear (0 = black, 1 = the monitor's white at the camera's
exposure) until the camera's tone curve turns it into 8-bit values.
Images are numpy arrays in OpenCV's channel order (B, G, R).
"""

import math
import os
import re

import cv2
import numpy as np

SLOTS = 60


# ---------------------------------------------------------------- frames

class Frames:
    """The 60 captured frames of one program: frames.slot(s) shows the bar
    in slot s (as 8-bit BGR, exactly the read-back)."""

    def __init__(self, directory):
        self.directory = directory
        self.size = os.path.basename(os.path.normpath(directory))
        m = re.fullmatch(r"(\d+)x(\d+)", self.size)
        if not m:
            raise ValueError(f"{directory}: not a frames/WIDTHxHEIGHT folder")
        self.width, self.height = int(m.group(1)), int(m.group(2))
        self._slots = {}
        self.band = None

    def slot(self, s):
        s %= SLOTS
        if s not in self._slots:
            path = os.path.join(self.directory, "slot-%02d.png" % s)
            picture = cv2.imread(path, cv2.IMREAD_COLOR)
            if picture is None:
                raise FileNotFoundError(path)
            self._slots[s] = picture
        return self._slots[s]

    def ruler_band(self):
        """Rows (first, last + 1) of the ruler band, found in the picture:
        the rows where white pixels stand in many columns."""
        if self.band is None:
            picture = self.slot(30)
            white = np.all(picture >= 240, axis=2).sum(axis=1)
            rows = np.nonzero(white >= 20)[0]
            self.band = (int(rows[0]), int(rows[-1]) + 1)
        return self.band


def load_all(frames_root):
    """Every captured size under DATA/frames, by size name."""
    result = {}
    for name in sorted(os.listdir(frames_root)):
        if re.fullmatch(r"\d+x\d+", name):
            result[name] = Frames(os.path.join(frames_root, name))
    return result


# ---------------------------------------------------------------- displays

def to_light(picture):
    """8-bit pixel values as the fraction of full drive, float32."""
    return picture.astype(np.float32) * (1.0 / 255.0)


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
        """Light emitted for `drive` (0..1 per channel, float32)."""
        light = self.black + (1.0 - self.black) * np.power(drive, self.gamma)
        light *= self.tint * self.brightness
        if self.blur > 0.05:
            light = cv2.GaussianBlur(light, (0, 0), self.blur)
        return light


def mix_rows(old, new, weights):
    """A picture whose row y is (1 - w[y]) * old + w[y] * new (emitted
    light, float32): what an exposure collects from a display whose
    scan-out replaced `old` by `new` during it."""
    w = weights.astype(np.float32)[:, None, None]
    return old * (1.0 - w) + new * w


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


def paste(scene, light, corners, alpha=1.0):
    """Adds the screen picture `light` (float32, screen pixels) onto
    `scene` (photo, float32), mapped onto `corners`. Screens emit light;
    whatever is behind them is covered."""
    h, w = light.shape[:2]
    ph, pw = scene.shape[:2]
    x0 = max(0, int(math.floor(corners[:, 0].min())) - 2)
    y0 = max(0, int(math.floor(corners[:, 1].min())) - 2)
    x1 = min(pw, int(math.ceil(corners[:, 0].max())) + 3)
    y1 = min(ph, int(math.ceil(corners[:, 1].max())) + 3)
    if x1 <= x0 or y1 <= y0:
        return
    H = homography(w, h, corners - np.array([x0, y0]))
    # Each photo pixel integrates about 1/scale screen pixels: a light
    # pre-filter, well short of what would stop the ruler from aliasing.
    side = math.dist(corners[0], corners[1]) / w
    if side < 1.0:
        light = cv2.GaussianBlur(light, (0, 0), 0.35 / side)
    # Sampled at the photo pixels' centres: the source is addressed at
    # pixel centres too, so shift by half a pixel on both sides.
    shift = np.array([[1, 0, -0.5], [0, 1, -0.5], [0, 0, 1]])
    unshift = np.array([[1, 0, 0.5], [0, 1, 0.5], [0, 0, 1]])
    H = shift @ H @ unshift
    size = (x1 - x0, y1 - y0)
    warped = cv2.warpPerspective(light, H, size, flags=cv2.INTER_LINEAR,
                                 borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    mask = cv2.warpPerspective(np.ones((h, w), np.float32), H, size, flags=cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    region = scene[y0:y1, x0:x1]
    m = (mask * alpha)[:, :, None]
    region *= 1.0 - m
    region += warped * alpha


def fill_quad(scene, corners, colour):
    pts = np.round(np.asarray(corners) * 16).astype(np.int32)
    cv2.fillConvexPoly(scene, pts, [float(c) for c in colour], lineType=cv2.LINE_AA, shift=4)


def grow(corners, fraction):
    centre = corners.mean(axis=0)
    return centre + (corners - centre) * (1.0 + fraction)


# ---------------------------------------------------------------- the room

def room(rng, width, height):
    """A dark, uneven room: light falling off across walls and furniture,
    a lamp now and then. Made at an eighth of the size (it has no sharp
    detail) and scaled up."""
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
    return cv2.resize(scene, (width, height), interpolation=cv2.INTER_LINEAR)


def spill(scene, amount):
    """Light the screens throw on what is around them."""
    small = cv2.resize(scene, (max(8, scene.shape[1] // 16), max(8, scene.shape[0] // 16)),
                       interpolation=cv2.INTER_AREA)
    small = cv2.GaussianBlur(small, (0, 0), 3.0)
    return scene + cv2.resize(small, (scene.shape[1], scene.shape[0]),
                              interpolation=cv2.INTER_LINEAR) * amount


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
        yy, xx = np.ogrid[0:height, 0:width]
        r2 = ((xx - width / 2) ** 2 + (yy - height / 2) ** 2) / ((width / 2) ** 2 + (height / 2) ** 2)
        self.falloff = ((1.0 - self.vignette * r2) * self.gain).astype(np.float32)[:, :, None]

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
        """8-bit BGR picture of the linear `scene`: lens blur, vignetting,
        shot and read noise, the tone curve."""
        light = cv2.GaussianBlur(scene, (0, 0), self.blur)
        light *= self.falloff
        sigma = np.maximum(light, 0.0)
        sigma *= self.shot_noise ** 2
        sigma += self.read_noise ** 2
        np.sqrt(sigma, out=sigma)
        if getattr(self, "bank", None):
            # A video: one of the bank's fields, shifted by a random amount.
            noise = self.bank[int(rng.integers(len(self.bank)))]
            noise = np.roll(noise, (int(rng.integers(self.height)), int(rng.integers(self.width))),
                            axis=(0, 1))
        else:
            # OpenCV's generator is several times faster than numpy's here;
            # seeded from `rng`, it stays deterministic.
            cv2.setRNGSeed(int(rng.integers(1 << 31)))
            noise = np.empty_like(light)
            cv2.randn(noise, 0.0, 1.0)
        sigma *= noise
        light += sigma
        light *= TONE_STEPS - 1
        np.clip(light, 0, TONE_STEPS - 1, out=light)
        return TONE[light.astype(np.uint16)]
