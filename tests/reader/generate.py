#!/usr/bin/python3
"""Makes the reader's test data from the real programs' captured frames:
photos and videos of a reference monitor and a projector showing the
pattern, with their ground truth, deterministic from a seed.

    generate.py --frames DATA/frames --out DIR [--set ci|bench|sample]
                [--seed N] [--jobs N|auto] [--only photos,videos,broken]

It writes DIR/truth.json (the ground truth of every file, see
tests/reader/README.md) and the files under DIR/photos, DIR/broken and
DIR/videos. The same frames, set and seed always give the same files.
"""

import argparse
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

import cv2
import numpy as np

# No compiled files left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import optics  # noqa: E402
import scene as sc  # noqa: E402
import workers  # noqa: E402

SLOTS = sc.SLOTS
REFRESH = 60.0
# The most one worker holds, measured (resident, its share of the libraries
# included): a far photo of 67 megapixels, whose 8-bit picture alone is
# 200 MB, takes 480 MiB; most photos and the videos 300 to 420 MiB. And
# the most all the workers may plan to hold, however many cores there are.
WORKER_PEAK = 500 * workers.MIB
MEMORY_CEILING = 3584 * workers.MIB

# How many photos of each kind a set has, and its videos.
SETS = {
    # What CTest checks on every run: a few minutes on 2 cores at most.
    "ci": dict(clean=48, change=16, one=3, none=3, three=2, other=2, far=6, max_pixels=9e6,
               optics="ci",
               videos=[
                   dict(name="drift-240fps.mp4", fps=240, seconds=2.5, lag=2.4, drift=0.003),
                   dict(name="drift-30fps.mov", fps=30, seconds=12, lag=3.7, drift=-0.003),
                   dict(name="locked-240fps.mkv", fps=240, seconds=1.5, lag=2.4, drift=0.0),
               ]),
    # The benchmark's accuracy figures.
    "bench": dict(clean=400, change=100, one=15, none=15, three=10, other=10, far=50,
                  max_pixels=24e6, optics="bench",
                  speed=True,
                  videos=[
                      dict(name="drift-240fps.mp4", fps=240, seconds=5, lag=2.4, drift=0.003),
                      dict(name="drift-240fps-slow.mp4", fps=240, seconds=5, lag=1.3,
                           drift=-0.003),
                      dict(name="drift-30fps.mov", fps=30, seconds=30, lag=3.7, drift=-0.003),
                      dict(name="drift-30fps.mkv", fps=30, seconds=30, lag=2.4, drift=0.003),
                      dict(name="locked-240fps.mp4", fps=240, seconds=5, lag=2.4, drift=0.0),
                  ]),
    # The benchmark's smoke run.
    "quick": dict(clean=8, change=4, one=1, none=1, three=1, other=1, far=2, max_pixels=6e6,
                  speed=True,
                  videos=[dict(name="drift-240fps.mp4", fps=240, seconds=1.0, lag=2.4,
                               drift=0.003)]),
    # What a camera clock locked to the refresh does (docs/camera-clock.md):
    # the same lag filmed at several random phases, locked and drifting.
    "clocks": dict(clean=0, change=0, one=0, none=0, three=0, other=0, max_pixels=4e6,
                   videos=[dict(name="%s-%d.mp4" % (kind, k), fps=240, seconds=2.0, lag=2.4,
                                drift=drift, program="800x600")
                           for kind, drift in (("locked", 0.0), ("drift", 0.003))
                           for k in range(8)]),
    # A small set that is checked in with the tests.
    "sample": dict(clean=4, change=2, one=1, none=1, three=1, other=1, max_pixels=2.5e6,
                   videos=[]),
}



# ---------------------------------------------------------------- layout

def pick_lag(rng):
    """A projector's lag in whole frames: mostly a few, sometimes none,
    now and then a long one (still under half a second)."""
    u = rng.random()
    if u < 0.08:
        return 0
    if u < 0.85:
        return int(rng.integers(1, 9))
    return int(rng.integers(9, 30))


def layout(rng, sizes, arrangement, scale_range, max_pixels, far=False):
    """Places len(sizes) screens in a row or a column, each in its own
    perspective; `far`: so far away that each is only 15 to 20 % of the
    photo's width. Returns (photo width, photo height, [corners], [pose])."""
    poses = []
    for (w, h) in sizes:
        poses.append(dict(scale=float(rng.uniform(*scale_range)),
                          yaw=float(rng.uniform(-25, 25)), pitch=float(rng.uniform(-10, 10)),
                          roll=float(rng.uniform(-10, 10))))
    # Keep the photo under max_pixels: the screens' scale sets its size.
    along = sum(w * p["scale"] for (w, h), p in zip(sizes, poses)) if arrangement == "row" else \
        sum(h * p["scale"] for (w, h), p in zip(sizes, poses))
    across = max((h if arrangement == "row" else w) * p["scale"] for (w, h), p in zip(sizes, poses))
    estimate = along * 1.5 * across * 2.0
    if estimate > max_pixels:
        shrink = math.sqrt(max_pixels / estimate)
        for p in poses:
            p["scale"] = max(scale_range[0], p["scale"] * shrink)
    focal_base = max(w * p["scale"] for (w, h), p in zip(sizes, poses)) * len(sizes)
    quads = []
    for (w, h), p in zip(sizes, poses):
        focal = focal_base * rng.uniform(0.7, 1.4)
        p["focal"] = float(focal)
        quads.append(sc.screen_corners(w, h, p["scale"], p["yaw"], p["pitch"], p["roll"],
                                       (0.0, 0.0), focal))
    # Side by side (or one above the other), with gaps and some offset.
    axis = 0 if arrangement == "row" else 1
    cursor = 0.0
    placed = []
    for q in quads:
        extent = q[:, axis].max() - q[:, axis].min()
        gap = extent * rng.uniform(0.04, 0.25)
        q = q.copy()
        q[:, axis] += cursor - q[:, axis].min()
        cross = q[:, 1 - axis].max() - q[:, 1 - axis].min()
        q[:, 1 - axis] += rng.uniform(-0.12, 0.12) * cross - q[:, 1 - axis].mean()
        cursor = q[:, axis].max() + gap
        placed.append(q)
    allpts = np.concatenate(placed)
    lo, hi = allpts.min(axis=0), allpts.max(axis=0)
    span = hi - lo
    margins = rng.uniform(0.04, 0.2, 4) * span.max()
    if far:
        narrowest = min(q[:, 0].max() - q[:, 0].min() for q in placed)
        extra = max(0.0, narrowest / rng.uniform(0.15, 0.2) - span[0])
        share = rng.uniform(0.3, 0.7)
        margins[0], margins[1] = extra * share, extra * (1 - share)
    width = span[0] + margins[0] + margins[1]
    height = span[1] + margins[2] + margins[3]
    # A camera's picture is between 4:3 and 16:9 either way round.
    ratio = width / height
    if arrangement == "row":
        ratio_target = min(max(ratio, 4 / 3), 16 / 9)
    else:
        ratio_target = min(max(ratio, 9 / 16), 1.0)
    if ratio < ratio_target:
        extra = height * ratio_target - width
        margins[0] += extra / 2
        margins[1] += extra / 2
        width += extra
    elif ratio > ratio_target:
        extra = width / ratio_target - height
        margins[2] += extra / 2
        margins[3] += extra / 2
        height += extra
    width, height = int(math.ceil(width / 2) * 2), int(math.ceil(height / 2) * 2)
    offset = np.array([margins[0], margins[2]]) - lo
    return width, height, [q + offset for q in placed], poses


def order_key(arrangement):
    return (lambda q: q[:, 0].mean()) if arrangement == "row" else (lambda q: q[:, 1].mean())


# ---------------------------------------------------------------- photos

def screen_light(frames, display, slots, weights_per_row=None):
    """The light `display` sends while showing `slots` (one slot, or old
    and new with a per-row weight of the new one)."""
    old = display.emit(sc.to_light(frames.slot(slots[0])))
    if len(slots) == 1:
        return old
    new = display.emit(sc.to_light(frames.slot(slots[1])))
    return sc.mix_rows(old, new, weights_per_row)


def frame_change(rng, frames):
    """The rows' weights of the new frame for a photo taken while a
    display changed frames, and how: 'exposure' (the exposure straddled
    the change: the whole ruler band saw both frames alike) or 'scan-out'
    (the scan-out passed the ruler band while the shutter was open)."""
    top, bottom = frames.ruler_band()
    h = frames.height
    active = 0.96
    mid = (top + bottom) / 2 / h * active
    if rng.random() < 0.5:
        kind = "exposure"
        exposure = rng.uniform(0.5, 0.95)
        # The exposure ends when the band's middle has seen 25..75 % of it.
        end = mid + exposure * rng.uniform(0.25, 0.75)
    else:
        kind = "scan-out"
        exposure = rng.uniform(0.01, 0.08)
        # The scan-out is somewhere inside the band during the exposure.
        end = rng.uniform(top / h * active + exposure * 0.5, bottom / h * active + exposure * 0.5)
    weights = sc.row_weights(h, end, exposure, active)
    band_weight = float(weights[top:bottom].mean())
    return kind, weights, band_weight


def photo_truth_screen(role, frames, slots, weights, corners):
    return {"role": role, "program": frames.size, "slot": slots[0] if len(slots) == 1 else None,
            "slots": [int(s) % SLOTS for s in slots],
            "weights": [round(float(w), 4) for w in weights],
            "corners": [[round(float(x), 2), round(float(y), 2)] for x, y in corners]}


def make_photo(job):
    """One photo: writes it and returns its ground truth."""
    frames_root, out, name, category, seed, max_pixels, exact = job
    rng = np.random.default_rng(seed)
    frames_by_size = sc.load_all(frames_root)
    size = list(frames_by_size)[int(rng.integers(len(frames_by_size)))]
    frames = frames_by_size[size]
    arrangement = "row" if rng.random() < 0.7 or category == "far" else "column"
    truth = {"file": "photos/" + name, "kind": "photo", "category": category,
             "program": size, "arrangement": arrangement}

    roles, slot_sets, weight_rows, band_weights = [], [], [], []
    lag = None
    if category in ("clean", "change", "speed", "far") or category in optics.KINDS:
        lag = pick_lag(rng)
        ref_slot = int(rng.integers(SLOTS))
        # The projector shows what the reference showed `lag` frames ago.
        roles = ["reference", "projector"]
        slot_sets = [[ref_slot], [(ref_slot - lag) % SLOTS]]
        weight_rows = [None, None]
        band_weights = [[1.0], [1.0]]
        if category == "change":
            which = int(rng.integers(2))
            kind, rows, w = frame_change(rng, frames)
            old = slot_sets[which][0]
            # The display is moving from `old` to the next slot.
            slot_sets[which] = [old, (old + 1) % SLOTS]
            weight_rows[which] = rows
            band_weights[which] = [1.0 - w, w]
            truth["change"] = {"screen": roles[which], "how": kind}
        if rng.random() < 0.5:
            roles.reverse(), slot_sets.reverse(), weight_rows.reverse(), band_weights.reverse()
    elif category == "one":
        roles, slot_sets = [rng.choice(["reference", "projector"])], [[int(rng.integers(SLOTS))]]
        weight_rows, band_weights = [None], [[1.0]]
    elif category == "three":
        base = int(rng.integers(SLOTS))
        roles = ["reference", "projector", "projector"]
        slot_sets = [[base], [(base - int(rng.integers(1, 6))) % SLOTS],
                     [(base - int(rng.integers(1, 6))) % SLOTS]]
        weight_rows, band_weights = [None] * 3, [[1.0]] * 3
    # "none": the room only; "other": screens showing something else.

    n = len(roles) if category != "other" else 2
    sizes = [(frames.width, frames.height)] * max(n, 1)
    shown = optics.plan(rng, category, frames, frames_by_size, n) if category in optics.KINDS \
        else None
    if shown:
        sizes = [s["size"] for s in shown]
    scale_range = (0.8, 2.5) if n <= 2 else (0.8, 1.6)
    if category == "far":
        scale_range = (0.8, 1.0)
    pw, ph, quads, poses = layout(rng, sizes, arrangement, scale_range,
                                  max_pixels if category != "far" else 1e12, far=category == "far")
    if exact:
        # A photo of exactly this size (the benchmark's): the same layout,
        # scaled to fit and centred.
        factor = min(exact[0] / pw, exact[1] / ph)
        shift = np.array([exact[0] - pw * factor, exact[1] - ph * factor]) / 2
        quads = [q * factor + shift for q in quads]
        for p in poses:
            p["scale"] *= factor
        pw, ph = exact
    if category == "none":
        quads = []
    if shown:
        quads, placed = optics.place(rng, category, quads, pw, ph)
        truth.update(placed)

    scene = sc.Scene(pw, ph, room_small=sc.room(rng, pw, ph))
    optics_state = {}
    screens = []
    for i, q in enumerate(quads):
        if category == "other":
            # A screen showing a picture that is nothing like the pattern.
            display = sc.Display.monitor(rng)
            picture = other_picture(rng, frames.width, frames.height)
            scene.fill_quad(sc.grow(q, 0.03), (0.004, 0.004, 0.004))
            scene.paste(display.emit(picture), q)
            continue
        role = roles[i]
        display = sc.Display.monitor(rng) if role == "reference" else sc.Display.projector(rng)
        if role == "reference":
            # The monitor's bezel.
            scene.fill_quad(sc.grow(q, rng.uniform(0.02, 0.05)), (0.003, 0.003, 0.004))
        frames_i = shown[i]["frames"] if shown else frames
        entry = photo_truth_screen(role, frames_i, slot_sets[i], band_weights[i], q)
        light = screen_light(frames_i, display, slot_sets[i], weight_rows[i])
        if shown:
            light = optics.screen(rng, category, role, light, q, ph, shown[i], entry,
                                  optics_state)
        scene.paste(light, q)
        entry["pose"] = {k: round(v, 3) for k, v in poses[i].items()}
        entry["display"] = {"kind": display.kind, "gamma": round(display.gamma, 3),
                            "black": round(display.black, 4),
                            "brightness": round(display.brightness, 3),
                            "blur": round(display.blur, 3)}
        screens.append((q, entry))
    if shown:
        optics.room(category, scene.room_small, optics_state)
    if quads:
        scene.spill(rng.uniform(0.05, 0.2))
    camera = sc.Camera(rng, pw, ph)
    picture = camera.expose(rng, scene)

    key = order_key(arrangement)
    screens.sort(key=lambda s: key(s[0]))
    truth["screens"] = [s[1] for s in screens]
    if shown:
        picture = optics.photo(rng, category, picture, truth)
    truth["size"] = [pw, ph]
    truth["camera"] = {"blur": round(camera.blur, 3), "jpeg_quality": camera.quality}
    if category in optics.KINDS:
        truth.update(lag_frames=lag, **optics.expectation(category))
    elif category in ("clean", "speed", "far"):
        truth.update(expect="reading", lag_frames=lag)
    elif category == "change":
        truth.update(expect="reading-or-change", lag_frames=None,
                     lags=sorted({(r - p) % SLOTS for r in ref_slots(truth)
                                  for p in proj_slots(truth)}))
    else:
        truth.update(expect="refused", reason={"one": "one screen", "none": "no screen",
                                                "three": "three screens",
                                                "other": "no screen"}[category],
                     lag_frames=None)
    if category in ("one", "three", "none", "other"):
        truth["screen_count"] = len(screens)
    path = os.path.join(out, truth["file"])
    fmt = ".jpg" if name.endswith(".jpg") else ".png"
    params = [cv2.IMWRITE_JPEG_QUALITY, camera.quality] if fmt == ".jpg" else []
    if not cv2.imwrite(path, picture, params):
        raise OSError(f"cannot write {path}")
    return truth


def ref_slots(truth):
    return [s for scr in truth["screens"] if scr["role"] == "reference" for s in scr["slots"]]


def proj_slots(truth):
    return [s for scr in truth["screens"] if scr["role"] == "projector" for s in scr["slots"]]


def other_picture(rng, width, height):
    """A desktop or a video still: soft colour fields, a few bars, no ruler."""
    coarse = rng.uniform(0, 1, (4, 5, 3)).astype(np.float32)
    picture = cv2.resize(coarse, (width, height), interpolation=cv2.INTER_CUBIC)
    for _ in range(int(rng.integers(2, 8))):
        x0, y0 = int(rng.integers(width)), int(rng.integers(height))
        cv2.rectangle(picture, (x0, y0), (x0 + int(rng.integers(20, width // 2)),
                                          y0 + int(rng.integers(10, height // 3))),
                      [float(v) for v in rng.uniform(0, 1, 3)], -1)
    return np.clip(picture, 0, 1)


# ---------------------------------------------------------------- broken files

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def make_broken(out, good_jpeg, good_png):
    """Files that must each give an error, never a reading."""
    def scrambled_jpeg(jpeg):
        """`jpeg` at its full length, every marker in place up to the end of
        image, with its entropy-coded data scrambled but for 16 bytes at either
        end (so no screen survives to be read): no 0xFF made, and the byte after
        each 0xFF (a stuffed zero) left alone."""
        scan = jpeg.index(b"\xff\xda")
        start = scan + 2 + int.from_bytes(jpeg[scan + 2:scan + 4], "big")
        end = len(jpeg) - 2
        assert jpeg[end:] == b"\xff\xd9" and jpeg.count(b"\xff\xda") == 1
        scrambled = bytearray(jpeg)
        for i in range(start + 16, end - 16):
            if jpeg[i] != 0xFF and jpeg[i - 1] != 0xFF:
                scrambled[i] = min((jpeg[i] * 7 + 13) % 256, 0xFE)
        return bytes(scrambled)

    d = os.path.join(out, "broken")
    os.makedirs(d, exist_ok=True)
    with open(good_jpeg, "rb") as f:
        jpeg = f.read()
    with open(good_png, "rb") as f:
        png = f.read()
    files = {
        "empty.jpg": b"",
        "truncated.jpg": jpeg[:len(jpeg) // 3],
        "truncated.png": png[:len(png) // 3],
        "corrupt.jpg": scrambled_jpeg(jpeg),
        "not-a-picture.jpg": b"Dear colleague,\nthe photos are attached.\n" * 20,
        "random.bin": bytes(np.random.default_rng(7).integers(0, 256, 4096, dtype=np.uint8)),
        # A PNG that declares 100000 x 100000 pixels (30 GB of RGB).
        "huge.png": b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(
            ">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)) + png_chunk(
            b"IDAT", zlib.compress(b"\0" * 1000)) + png_chunk(b"IEND", b""),
    }
    truth = []
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        truth.append({"file": "broken/" + name, "kind": "broken", "category": "broken",
                      "expect": "error", "lag_frames": None})
    # A file named on the command line that does not exist.
    truth.append({"file": "broken/missing.jpg", "kind": "broken", "category": "broken",
                  "expect": "error", "lag_frames": None, "missing": True})
    return truth


# ---------------------------------------------------------------- videos

class LightCache:
    """Emitted light per slot for one display: the last four (an exposure
    takes each row from two frames, the rows from at most three; and the
    one before is asked for first)."""

    KEEP = 4

    def __init__(self, frames, display):
        self.frames, self.display, self.cache = frames, display, {}

    def get(self, slot):
        slot %= SLOTS
        if slot not in self.cache:
            if len(self.cache) >= self.KEEP:
                self.cache.pop(next(iter(self.cache)))
            self.cache[slot] = self.display.emit(sc.to_light(self.frames.slot(slot)))
        return self.cache[slot]


def display_at(cache, height, end, exposure, delay, active=0.96):
    """What one display contributes to an exposure from end - exposure to
    end (times in refresh periods since frame 0 began its scan-out), when
    it shows frame n - delay from n + a(y) to n + 1 + a(y) on row y, where
    a(y) is the scan-out's delay to the row. Returns the light and, per
    row, the frames seen (older, newer) and the newer one's weight."""
    a = (np.arange(height) + 0.5) / height * active
    newest = np.floor(end - delay - a)  # frame shown at the exposure's end, per row
    weight = np.clip((end - delay - a - newest) / exposure, 0.0, 1.0)
    light = None
    for n in np.unique(newest):
        # `newest` falls down the rows: each frame's rows are one run.
        rows = np.nonzero(newest == n)[0]
        a, b = int(rows[0]), int(rows[-1]) + 1
        w = weight[a:b].astype(np.float32)[:, None, None]
        new, old = cache.get(int(n)), cache.get(int(n) - 1)
        if light is None:
            light = np.zeros_like(new)
        np.multiply(new[a:b], w, out=light[a:b])
        light[a:b] += old[a:b] * (1.0 - w)
    return light, newest, weight


def band_slots(newest, weight, band, threshold=0.01):
    """Slots the ruler band saw during the exposure."""
    top, bottom = band
    seen = set()
    for n, w in zip(newest[top:bottom], weight[top:bottom]):
        if w > threshold:
            seen.add(int(n) % SLOTS)
        if w < 1.0 - threshold:
            seen.add(int(n - 1) % SLOTS)
    return sorted(seen)


def ffmpeg_ended(process):
    """How ffmpeg ended (waiting for it a while): None if it succeeded."""
    try:
        process.stdin.close()
    except BrokenPipeError:
        pass
    try:
        status = process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    if status == 0:
        return None
    return f"was killed by signal {-status}" if status < 0 else f"ended with status {status}"


def make_video(job):
    frames_root, out, plan, seed = job
    rng = np.random.default_rng(seed)
    frames_by_size = sc.load_all(frames_root)
    size = plan.get("program") or list(frames_by_size)[int(rng.integers(len(frames_by_size)))]
    frames = frames_by_size[size]
    width, height = plan.get("size", (1280, 720))
    fps = plan["fps"]
    # The screens fill most of the picture, side by side, as a phone on a
    # table in front of them sees them.
    target = rng.uniform(0.36, 0.44) * width
    scale = target / frames.width
    quads, poses = [], []
    for i in range(2):
        pose = dict(scale=scale * rng.uniform(0.95, 1.05), yaw=float(rng.uniform(-20, 20)),
                    pitch=float(rng.uniform(-8, 8)), roll=float(rng.uniform(-6, 6)))
        centre = (width * (0.27 + 0.46 * i) + rng.uniform(-0.02, 0.02) * width,
                  height * rng.uniform(0.45, 0.55))
        quads.append(sc.screen_corners(frames.width, frames.height, pose["scale"], pose["yaw"],
                                       pose["pitch"], pose["roll"], centre, width * 1.2))
        poses.append(pose)
    roles = ["reference", "projector"] if rng.random() < 0.5 else ["projector", "reference"]
    displays = [sc.Display.monitor(rng) if r == "reference" else sc.Display.projector(rng)
                for r in roles]
    caches = [LightCache(frames, d) for d in displays]
    delays = [0.0 if r == "reference" else plan["lag"] for r in roles]
    room = sc.linear_rows(sc.room(rng, width, height), width, height, 0, height)
    for q, r in zip(quads, roles):
        if r == "reference":
            sc.fill_quad(room, sc.grow(q, 0.03), (0.003, 0.003, 0.004))
    camera = sc.Camera(rng, width, height, video=True)
    camera.noise_bank(rng)
    exposure = rng.uniform(1 / 2000, 1 / 800) * REFRESH  # in refresh periods
    phase = rng.uniform(0, 1)
    period = REFRESH / fps * (1.0 + plan["drift"])  # camera frame period, in refresh periods
    count = int(round(plan["seconds"] * fps))
    band = frames.ruler_band()

    path = os.path.join(out, "videos", plan["name"])
    container = os.path.splitext(path)[1]
    codec = {".mp4": ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18"],
             ".mov": ["-c:v", "mjpeg", "-q:v", "3"],
             ".mkv": ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20"]}[container]
    ffmpeg = subprocess.Popen(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24",
         "-s", f"{width}x{height}", "-r", str(fps), "-i", "-", *codec,
         "-pix_fmt", "yuvj420p" if container == ".mov" else "yuv420p",
         # The same file every time: no time stamps, no random identifiers.
         "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1", path],
        stdin=subprocess.PIPE)
    per_frame = []
    # What a reader that reads each screen at the ruler band's middle row,
    # at the exposure's middle, would see: its mean is the best a reading
    # of whole frames can do with these moments of the refresh.
    centre = (band[0] + band[1]) / 2 / frames.height * 0.96
    ideal = []
    try:
        for i in range(count):
            # Frame 0 of the pattern starts its scan-out at time 0; the
            # camera's first exposure ends somewhere in the 60th frame.
            end = 60.0 + phase + i * period
            # A video's frame is small: one strip, made once.
            scene = sc.Scene(width, height, backdrop=room, strip_rows=height)
            seen = {}
            for q, role, cache, delay in zip(quads, roles, caches, delays):
                light, newest, weight = display_at(cache, frames.height, end, exposure, delay)
                scene.paste(light, q)
                seen[role] = band_slots(newest, weight, band)
            scene.spill(0.08)
            picture = camera.expose(rng, scene)
            ffmpeg.stdin.write(picture.tobytes())
            per_frame.append([i, seen["reference"], seen["projector"]])
            middle = end - exposure / 2 - centre
            ideal.append(math.floor(middle) - math.floor(middle - plan["lag"]))
        ffmpeg.stdin.close()
    except BrokenPipeError:
        raise RuntimeError(f"ffmpeg {ffmpeg_ended(ffmpeg)} while encoding {path}") from None
    except BaseException:
        ffmpeg.kill()
        ffmpeg_ended(ffmpeg)
        raise
    ended = ffmpeg_ended(ffmpeg)
    if ended:
        raise RuntimeError(f"ffmpeg {ended} while encoding {path}")
    order = np.argsort([q[:, 0].mean() for q in quads])
    return {"file": "videos/" + plan["name"], "kind": "video", "category": "video",
            "expect": "video", "program": size, "fps": fps, "frames": count,
            "lag_frames": plan["lag"], "drift": plan["drift"], "locked": plan["drift"] == 0.0,
            "exposure_ms": round(exposure / REFRESH * 1000, 3),
            "ideal_mean_lag": round(float(np.mean(ideal)), 4),
            "screens": [{"role": roles[k], "corners": [[round(float(x), 2), round(float(y), 2)]
                                                       for x, y in quads[k]]} for k in order],
            "per_frame_fields": ["frame", "reference slots", "projector slots"],
            "per_frame": per_frame}


# ---------------------------------------------------------------- the set

def photo_jobs(frames_root, out, config, seed, salt):
    jobs = []
    counts = [("clean", config["clean"]), ("change", config["change"]), ("one", config["one"]),
              ("none", config["none"]), ("three", config["three"]), ("other", config["other"])]
    for category, count in counts:
        for k in range(count):
            # Every tenth photo a PNG, as some cameras and screenshots give.
            ext = ".png" if k % 10 == 9 else ".jpg"
            name = "%s-%04d%s" % (category, k + 1, ext)
            job_seed = int(np.random.SeedSequence([seed, salt, len(jobs)]).generate_state(1)[0])
            jobs.append((frames_root, out, name, category, job_seed, config["max_pixels"], None))
    # Added after the others, so that those stay as they were.
    for k in range(config.get("far", 0)):
        name = "far-%04d.jpg" % (k + 1)
        job_seed = int(np.random.SeedSequence([seed, salt, 1 << 22, k]).generate_state(1)[0])
        jobs.append((frames_root, out, name, "far", job_seed, config["max_pixels"], None))
    # Phones' and rooms' kinds of picture (optics.py), after those too.
    for category, count in optics.COUNTS.get(config.get("optics", ""), {}).items():
        for k in range(count):
            name = "%s-%04d.jpg" % (category, k + 1)
            job_seed = int(np.random.SeedSequence(
                [seed, salt, 1 << 23, optics.KINDS.index(category), k]).generate_state(1)[0])
            jobs.append((frames_root, out, name, category, job_seed, config["max_pixels"], None))
    if config.get("speed"):
        # The benchmark's 12-megapixel photo, as a phone's main camera takes.
        job_seed = int(np.random.SeedSequence([seed, salt, 1 << 20]).generate_state(1)[0])
        jobs.append((frames_root, out, "speed-12mp.jpg", "speed", job_seed, 12e6, (4000, 3000)))
    return jobs


def choose_workers(jobs="auto"):
    """(workers, why) for `jobs` (a number, or 'auto': as many as the
    cores this process may use, and the memory it may take, allow)."""
    if jobs != "auto":
        return int(jobs), "--jobs"
    return workers.choose(WORKER_PEAK, ceiling=MEMORY_CEILING)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", required=True, help="DATA/frames, from capture.py")
    parser.add_argument("--out", required=True)
    parser.add_argument("--set", default="ci", choices=sorted(SETS))
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--jobs", type=workers.jobs_argument, default="auto",
                        help="worker processes (default: auto, from the cores and memory)")
    parser.add_argument("--only", default="photos,broken,videos")
    args = parser.parse_args(argv)
    config = SETS[args.set]
    only = set(args.only.split(","))
    out = os.path.abspath(args.out)
    frames_root = os.path.abspath(args.frames)
    if not sc.load_all(frames_root):
        raise SystemExit(f"generate: no captured frames in {frames_root}")
    for sub in ("photos", "broken", "videos"):
        if sub in only:
            shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
            os.makedirs(os.path.join(out, sub))

    # Each set its own photos and videos, from the same seed.
    salt = zlib.crc32(args.set.encode())
    photos = photo_jobs(frames_root, out, config, args.seed, salt) if "photos" in only else []
    videos = [(frames_root, out, plan,
               int(np.random.SeedSequence([args.seed, salt, 1 << 21, k]).generate_state(1)[0]))
              for k, plan in enumerate(config["videos"])] if "videos" in only else []
    # The videos take longest: they start first.
    tasks = [("videos/" + job[2]["name"], make_video, job) for job in videos] + \
        [("photos/" + job[2], make_photo, job) for job in photos]
    count, why = choose_workers(args.jobs)
    count = max(1, min(count, len(tasks)))
    results = {}
    start = time.monotonic()
    pool = sampler = None
    try:
        # The workers are forked before the sampler's thread starts.
        with workers.Pool(count) as pool, workers.PeakSampler() as sampler:
            for index, truth in pool.run(tasks):
                results[index] = truth
                workers.progress(f"generate: {len(results)}/{len(tasks)} scenes made")
    except workers.TaskFailed as e:
        raise SystemExit(f"generate: {e}")
    finally:
        workers.progress("")
        made = len(tasks) if len(results) == len(tasks) else f"{len(results)} of {len(tasks)}"
        sys.stderr.write(f"generate: {made} scenes made in {time.monotonic() - start:.1f} s; "
                         f"peak memory {(sampler.peak if sampler else 0) / workers.MIB:.0f} MiB "
                         f"in all, {(pool.peak if pool else 0) / workers.MIB:.0f} MiB the largest "
                         f"worker; {workers.plural(count, 'worker')} ({why})\n")
    # The ground truth in the order of the jobs: photos, then videos.
    items = [results[k] for k in range(len(videos), len(tasks))] + \
        [results[k] for k in range(len(videos))]
    if "broken" in only and config["clean"]:
        clean = [t for t in items if t["kind"] == "photo" and t["category"] == "clean"]
        jpeg = next(t for t in clean if t["file"].endswith(".jpg"))
        png = next((t for t in clean if t["file"].endswith(".png")), None)
        png_path = os.path.join(out, png["file"]) if png else os.path.join(
            frames_root, next(iter(sc.load_all(frames_root))), "slot-00.png")
        items.extend(make_broken(out, os.path.join(out, jpeg["file"]), png_path))
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump({"set": args.set, "seed": args.seed, "frames": sorted(sc.load_all(frames_root)),
                   "items": items}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
