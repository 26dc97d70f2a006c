"""What phones and rooms add to the reader's test photos, one category of
photos each (KINDS), with its truth: a bent lens, a lit room washing out
the projector, a screen small in the picture (readable, and too small to
read), a colour-wheel projector under a rolling shutter, hand shake (along
the ruler's lines, and across them), a program stretched or squeezed to
the display's shape, two screens of different programs, and overscan.

generate.make_photo calls the hooks here for these categories only:
plan() before the layout, place() after it, screen() on each screen's
light, room() on the room, and photo() on the exposed picture.
"""

import math

import cv2
import numpy as np

SLOTS = 60

# Photos of each kind per set (the sets' other photos are in generate.SETS).
COUNTS = {
    "ci": dict(lens=8, lowcontrast=6, small=5, tiny=2, dlp=6, blur=6, smear=2, stretch=6,
               mixed=2, overscan=3),
    "bench": dict(lens=40, lowcontrast=30, small=30, tiny=10, dlp=25, blur=30, smear=10,
                  stretch=40, mixed=10, overscan=15),
}
KINDS = tuple(COUNTS["ci"])

# The JSON reason each refused kind must give.
REFUSALS = {"tiny": "too_small", "smear": "ruler_bent", "mixed": "different_programs",
            "overscan": "ruler_cut_off"}

# The strongest radial distortion read, normalised to the half-diagonal.
MAX_K1 = 0.10
# Photo pixels per slot: read from 2.2 (SMALL_SLOT), refused below 1.8.
SMALL_SLOT = (2.2, 3.5)
TINY_SLOT = (1.2, 1.7)
# Hand shake: its length in photo pixels, and its share of a slot along
# the ruler: readable below BLUR_ALONG, smeared beyond SMEAR_ALONG.
BLUR_LENGTH = (6.0, 40.0)
BLUR_ALONG = 0.35
SMEAR_ALONG = (1.6, 3.0)
# A washed-out projector: its white over its background, in linear light.
WASHED_OUT = (1.5, 2.5)
# Overscan: the picture enlarged by this much, its edges cut off.
OVERSCAN = (1.03, 1.08)


def expectation(category):
    """The truth's expect and, for a refusal, its JSON reason."""
    if category in REFUSALS:
        return dict(expect="refusal", refusal=REFUSALS[category])
    return dict(expect="reading")


def plan(rng, category, frames, frames_by_size, count):
    """Per screen: the frames it shows and the display's size in screen
    pixels (a stretched program's differs from the frames')."""
    screens = [dict(frames=frames, size=(frames.width, frames.height), stretched=False)
               for _ in range(count)]
    if category == "mixed":
        others = [f for f in frames_by_size.values() if f.size != frames.size]
        if others:
            screens[1]["frames"] = others[int(rng.integers(len(others)))]
    if category in ("stretch", "mixed"):
        which = [int(rng.integers(count))] if rng.random() < 0.5 else list(range(count))
        for i in which:
            f = screens[i]["frames"]
            wide = f.width / f.height > 1.5
            # 4:3 shown on a 16:9 display, or 16:9 on a 4:3 one.
            aspect = 4 / 3 if wide else 16 / 9
            screens[i].update(size=(int(round(f.height * aspect)), f.height), stretched=True)
    if category == "mixed":
        a, b = screens[0]["size"], screens[1]["size"]
        screens[1]["size"] = (int(round(b[1] * a[0] / a[1])), b[1])
        screens[1]["stretched"] = screens[1]["size"][0] != screens[1]["frames"].width
    return screens


def place(rng, category, quads, width, height):
    """Shrinks one screen of a `small` or `tiny` photo about its centre;
    returns the quads and, in `info`, what was done."""
    info = {}
    if category not in ("small", "tiny"):
        return quads, info
    i = int(rng.integers(len(quads)))
    q = quads[i]
    span = q[:, 0].max() - q[:, 0].min()
    if category == "small":
        target = max(rng.uniform(0.05, 0.10) * width, rng.uniform(*SMALL_SLOT) * SLOTS)
    else:
        target = rng.uniform(*TINY_SLOT) * SLOTS
    target = min(target, span)
    centre = q.mean(axis=0)
    quads = list(quads)
    quads[i] = centre + (q - centre) * (target / span)
    info.update(small_screen=i, width_share=round(float(target / width), 4),
                slot_pixels=round(float(target / SLOTS), 3))
    return quads, info


def _mean_light(light):
    brightest = light.max(axis=2)
    return float(np.percentile(brightest, 99.5)), float(np.median(brightest))


def _stretch(light, size):
    if (light.shape[1], light.shape[0]) == tuple(size):
        return light
    return cv2.resize(light, tuple(size), interpolation=cv2.INTER_LINEAR)


def _overscan(light, zoom):
    h, w = light.shape[:2]
    cw, ch = w / zoom, h / zoom
    m = np.array([[zoom, 0, -(w - cw) / 2 * zoom], [0, zoom, -(h - ch) / 2 * zoom]],
                 np.float64)
    return cv2.warpAffine(light, m, (w, h), flags=cv2.INTER_LINEAR)


# Colour wheels: red, green and blue thirds, or those and a clear segment
# (many business projectors), which passes the white part of each pixel
# (the least of its red, green and blue): (channel in OpenCV's order, or
# None for the clear one, share of a turn) in the wheel's order.
WHEELS = {"rgb": ((2, 1 / 3), (1, 1 / 3), (0, 1 / 3)),
          "rgbw": ((2, 0.28), (1, 0.28), (0, 0.28), (None, 0.16))}
# The share of the projectors with a clear segment. None yet in the sets:
# the reader does not find every such screen (at a half, the ci set's dlp
# photos read 4 of 6, seed 103's bench ones 19 of 25: screens whose rows of
# the clear segment show black between the lines are not found); raise it
# as it does.
CLEAR_WHEELS = 0.0
# The stream the wheel's kind is drawn from, apart from the photo's own.
WHEEL_STREAM = 0x57EE1


def _wheel_kind(rng):
    """The wheel's segments, drawn from a stream of their own (seeded from
    `rng`'s state, which this does not move), so that a photo of a wheel
    without a clear segment comes out as it did before they were made."""
    apart = np.random.default_rng([WHEEL_STREAM, rng.bit_generator.state["state"]["state"]])
    return "rgbw" if apart.random() < CLEAR_WHEELS else "rgb"


def _wheel_gains(rng, photo_height, rows_y):
    """What a colour-wheel projector caught by a rolling shutter shows in
    each photo row: per row, the share of each segment the row's exposure
    saw, over its share of a turn, scaled so that a white pixel keeps its
    light over a whole turn (a clear segment's white adds to the colours'
    white, so that colours come out darker than white). `rows_y`: the
    photo rows asked for. Returns (gains of B, G, R, gain of the clear
    segment's white, the wheel's settings)."""
    kind = _wheel_kind(rng)
    turn = 1.0 / (60.0 * rng.choice([2, 3, 4, 6]))  # seconds per turn
    readout = rng.uniform(0.015, 0.033)               # top to bottom row
    exposure = rng.uniform(0.25, 1.0) * turn
    phase = rng.uniform(0, turn)
    segments = WHEELS[kind]
    clear = sum(share for channel, share in segments if channel is None)
    scale = 1.0 / (segments[0][1] + clear)  # a white pixel's light over a turn: 1
    start = phase + np.asarray(rows_y, np.float64) / photo_height * readout
    gains = [None, None, None]
    white = np.zeros_like(start)
    a = 0.0
    for channel, share in segments:
        def covered(t, a=a, share=share):
            # Time spent in the segment [a, a + share) of each turn up to t.
            whole, part = np.floor(t / turn), np.mod(t, turn)
            return whole * share * turn + np.clip(part - a * turn, 0, share * turn)

        seen = (covered(start + exposure) - covered(start)) / exposure * scale
        if channel is None:
            white = seen
        else:
            gains[channel] = seen
        a += share
    return (np.stack(gains, axis=-1).astype(np.float32), white.astype(np.float32),
            dict(segments=kind, turn_ms=round(turn * 1000, 3), readout_ms=round(readout * 1000, 2),
                 exposure_ms=round(exposure * 1000, 3)))


def screen(rng, category, role, light, corners, photo_height, shown, entry, state):
    """The light a screen sends, as this kind changes it; `shown`: its
    entry of plan()."""
    frames = shown["frames"]
    if shown["stretched"]:
        light = _stretch(light, shown["size"])
        entry["stretched_to"] = list(shown["size"])
    if category == "lowcontrast" and role == "projector":
        white, black = _mean_light(light)
        ratio = rng.uniform(*WASHED_OUT)
        ambient = max(0.0, (white - ratio * black) / (ratio - 1))
        light += np.array([0.95, 1.0, 1.05], np.float32) * ambient
        state["ambient"] = ambient
        entry["washed_out"] = round(float(ratio), 3)
    if category == "overscan" and role == "projector":
        zoom = rng.uniform(*OVERSCAN)
        light = _overscan(light, zoom)
        entry["overscan"] = round(float(zoom), 4)
    if category == "dlp" and role == "projector":
        h, w = light.shape[:2]
        src = np.array([[0, 0], [w, 0], [w, h], [0, h]], np.float32)
        H = cv2.getPerspectiveTransform(src, np.asarray(corners, np.float32))
        top, bottom = frames.ruler_band()
        band = (np.arange(h) >= top * h / frames.height) & (np.arange(h) < bottom * h / frames.height)
        for _ in range(20):
            # Each screen row's photo rows, from its left to its right end.
            uu, vv = np.meshgrid(np.arange(w, dtype=np.float32) + 0.5,
                                 np.arange(h, dtype=np.float32) + 0.5)
            y = (H[1, 0] * uu + H[1, 1] * vv + H[1, 2]) / (H[2, 0] * uu + H[2, 1] * vv + H[2, 2])
            gains, white, wheel = _wheel_gains(rng, photo_height, y)
            # A band that never saw the green or the red segment cannot
            # be read: such a wheel is drawn again.
            seen = gains[band].mean(axis=(0, 1))
            if seen[1] > 0.3 and seen[2] > 0.3:
                break
        if wheel["segments"] == "rgb":
            light *= gains
        else:
            light = light * gains + light.min(axis=2, keepdims=True) * white[..., None]
        entry["wheel"] = wheel
    return light


def room(category, room_small, state):
    """A lit room for a washed-out projector: as bright as its black."""
    if category == "lowcontrast" and state.get("ambient"):
        room_small *= np.float32(state["ambient"] / max(1e-6, float(room_small.mean())))
    return room_small


def _distort_points(points, k1, width, height):
    c = np.array([(width - 1) / 2, (height - 1) / 2])
    half = math.hypot(width / 2, height / 2)
    d = (np.asarray(points, np.float64) - c) / half
    r2 = (d ** 2).sum(axis=1, keepdims=True)
    return c + d * (1 + k1 * r2) * half


def _distort(picture, k1):
    """The picture through a lens of radial distortion k1: a point at
    radius r (in half-diagonals) from the centre goes to r (1 + k1 r^2)."""
    h, w = picture.shape[:2]
    cx, cy, half = (w - 1) / 2, (h - 1) / 2, math.hypot(w / 2, h / 2)
    # The undistorted radius of each distorted one, by Newton's method, as
    # a table over the radius.
    rd = np.linspace(0, 1.5, 4096)
    ru = rd.copy()
    for _ in range(8):
        ru -= (ru * (1 + k1 * ru * ru) - rd) / (1 + 3 * k1 * ru * ru)
    ratio = np.where(rd > 0, ru / np.maximum(rd, 1e-9), 1.0).astype(np.float32)
    xx = (np.arange(w, dtype=np.float32) - cx) / half
    yy = (np.arange(h, dtype=np.float32) - cy) / half
    out = np.empty_like(picture)
    step = 256
    for y0 in range(0, h, step):
        y1 = min(h, y0 + step)
        r = np.sqrt(xx[None, :] ** 2 + yy[y0:y1, None] ** 2)
        f = np.interp(r, rd, ratio).astype(np.float32)
        mx = cx + xx[None, :] * f * half
        my = cy + yy[y0:y1, None] * f * half
        out[y0:y1] = cv2.remap(picture, mx.astype(np.float32), my.astype(np.float32),
                               cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    return out


def _ruler_direction(corners):
    d = (corners[1] - corners[0]) + (corners[2] - corners[3])
    return math.atan2(d[1], d[0])


def _slot_pixels(corners):
    return (math.dist(corners[0], corners[1]) + math.dist(corners[3], corners[2])) / 2 / SLOTS


def _shake(picture, length, angle):
    size = int(math.ceil(length)) | 1
    kernel = np.zeros((size, size), np.float32)
    c = size // 2
    dx, dy = math.cos(angle) * length / 2, math.sin(angle) * length / 2
    cv2.line(kernel, (int(round(c * 16 - dx * 16)), int(round(c * 16 - dy * 16))),
             (int(round(c * 16 + dx * 16)), int(round(c * 16 + dy * 16))), 1.0, 1,
             cv2.LINE_AA, shift=4)
    kernel /= kernel.sum()
    return cv2.filter2D(picture, -1, kernel, borderType=cv2.BORDER_REFLECT)


def photo(rng, category, picture, truth):
    """The exposed picture through a bent lens or a shaking hand; the
    truth's corners follow the lens."""
    h, w = picture.shape[:2]
    corners = [np.asarray(s["corners"], np.float64) for s in truth["screens"]]
    if category == "lens":
        k1 = float(rng.uniform(0.02, MAX_K1)) * (1 if rng.random() < 0.5 else -1)
        moved = [_distort_points(c, k1, w, h) for c in corners]
        margin = 4
        if any((m < margin).any() or (m[:, 0] > w - 1 - margin).any() or
               (m[:, 1] > h - 1 - margin).any() for m in moved):
            # Pincushion would push a screen out of the picture: barrel.
            k1 = -abs(k1)
            moved = [_distort_points(c, k1, w, h) for c in corners]
        picture = _distort(picture, k1)
        for s, m in zip(truth["screens"], moved):
            s["corners"] = [[round(float(x), 2), round(float(y), 2)] for x, y in m]
        truth["lens"] = {"k1": round(k1, 4)}
    if category in ("blur", "smear"):
        slots = [_slot_pixels(c) for c in corners]
        directions = [_ruler_direction(c) for c in corners]
        ruler = float(np.mean(directions))
        for _ in range(20):
            if category == "blur":
                length = rng.uniform(*BLUR_LENGTH)
                # Its share along the ruler small enough for every screen.
                along = min(1.0, BLUR_ALONG * min(slots) / length) * rng.uniform(0, 1)
            else:
                length = rng.uniform(*SMEAR_ALONG) * max(slots)
                along = rng.uniform(0.97, 1.0)
            angle = ruler + math.acos(along) * (1 if rng.random() < 0.5 else -1)
            # Each screen's own share of a slot along its ruler.
            shares = [length * abs(math.cos(angle - d)) / s for d, s in zip(directions, slots)]
            if (max(shares) <= BLUR_ALONG * 1.5) if category == "blur" else \
                    (min(shares) >= SMEAR_ALONG[0] * 0.9):
                break
        picture = _shake(picture, length, angle)
        truth["shake"] = {"length": round(float(length), 2),
                          "degrees": round(math.degrees(angle), 2),
                          "along_slots": [round(float(x), 3) for x in shares]}
    return picture
