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
# The most one worker holds, measured (resident, its share of the libraries
# included): a far photo of 67 megapixels, whose 8-bit picture alone is
# 200 MB, takes 480 MiB; most photos and the videos 300 to 420 MiB. And
# the most all the workers may plan to hold, however many cores there are.
WORKER_PEAK = 500 * workers.MIB
# A photo of the 3840x2160 program holds two screens' light of 3840x2160
# pixels: a worker took 695 MiB.
WORKER_PEAK_4K = 720 * workers.MIB
MEMORY_CEILING = 3584 * workers.MIB

# The programs a set's photos show: those of pictures up to frame_pixels
# (default: FRAME_PIXELS, as a video's always are). The 3840x2160 program's
# photos take the benchmark's sets: made from its frames, a photo takes
# twice the time and a worker 600 MiB.
FRAME_PIXELS = 1920 * 1080
FRAME_PIXELS_4K = 3840 * 2160
# The largest close photo: two 1920x1080 screens at up to 1.6 photo
# pixels per screen pixel, side by side.
CLOSE_PIXELS = 24e6
# Videos taken with a rolling shutter, the screens one above the other:
# the camera's readout (ms from its first row to its last) as phones have
# it at 240, 120 and 30 fps, and a 60 Hz program, so that the reader's
# refresh is the one the readout is counted in.
ROLLING_240 = dict(readout_ms=4.0, arrangement="column", program="800x600")
ROLLING_120 = dict(readout_ms=8.0, arrangement="column", program="800x600")
ROLLING_30 = dict(readout_ms=25.0, arrangement="column", program="800x600")
# The lag at the top, middle and bottom: a projector that scans as the
# reference does, and one that changes its whole picture at once (a DLP),
# on the smallest program, whose ruler band is the narrowest share of its
# height: its bar is read farthest beyond the band. Side by side, each
# screen a third of the picture's width at most: two 4:3 screens turned
# towards the camera overlap at the usual share.
HEIGHTS_SCAN = dict(program="800x600", width_share=(0.3, 0.34))
HEIGHTS_WHOLE = dict(HEIGHTS_SCAN, projector_display="whole")

# The share of a refresh a scanning display's visible rows take (the rest
# is its vertical blanking: 1080 of 1125 lines, 720 of 750).
SCAN_ACTIVE = 0.96


def timing_videos(count, seconds):
    """The timing set's videos: `count` of each kind of camera and display
    the reader's timing is judged on (docs/timing.md), each a random
    program (60, 120 or 240 Hz), true lag, exposure and phase; the screens
    one above the other or side by side at different heights."""
    kinds = [
        # name, fps, readout ms (0: a global shutter), displays, --readout given
        ("rolling-240", 240, 4.0, "scan", False),
        ("global-240", 240, 0.0, "scan", False),
        ("rolling-120", 120, 8.0, "scan", False),
        ("global-120", 120, 0.0, "scan", False),
        ("whole-240", 240, 4.0, "whole", False),
        ("rolling-60", 60, 16.0, "scan", True),
        ("rolling-30", 30, 25.0, "scan", True),
        # A camera at the refresh whose clock differs from the display's
        # by tens of parts per million, as two crystals do: its tears stand
        # nearly still for the whole video.
        ("locked-120", 120, 8.0, "scan", False),
    ]
    programs = ["800x600", "1280x720", "1920x1080-120hz", "1920x1080-240hz"]
    near_locked = [3e-5, -2e-5, 5e-5]
    videos = []
    for name, fps, readout, display, given in kinds:
        locked = name.startswith("locked")
        for k in range(count):
            videos.append(dict(
                name=f"{name}-{k}.mp4", kind=name, fps=fps, readout_ms=readout, display=display,
                readout_given=given, seconds=seconds * (4 if fps <= 60 else 1),
                lag=[2.4, 1.3, 3.0, 4.7, 0.6, 2.0][k % 6],
                drift=(near_locked if locked else [0.003, -0.002, 0.0015])[k % 3],
                program="1920x1080-120hz" if locked else programs[k % len(programs)],
                **(dict(arrangement="column") if k % 2 == 0 else dict(heights=0.3))))
    return videos


# How many photos of each kind a set has, and its videos.
SETS = {
    # What CTest checks on every run: a few minutes on 2 cores at most.
    "ci": dict(clean=48, change=16, one=3, none=3, three=2, other=2, far=6, close=6,
               max_pixels=9e6,
               optics="ci",
               videos=[
                   dict(name="drift-240fps.mp4", fps=240, seconds=2.5, lag=2.4, drift=0.003),
                   dict(name="drift-30fps.mov", fps=30, seconds=12, lag=3.7, drift=-0.003),
                   dict(name="locked-240fps.mkv", fps=240, seconds=1.5, lag=2.4, drift=0.0),
                   # A rolling shutter, the screens one above the other.
                   dict(name="shutter-120fps.mp4", fps=120, seconds=3, lag=2.4, drift=0.003,
                        **ROLLING_120),
                   # At 240 fps most frames show a tear on both screens: the
                   # mean is theirs, the readout estimated from them.
                   dict(name="shutter-240fps.mp4", fps=240, seconds=1.5, lag=1.3, drift=-0.003,
                        **ROLLING_240),
                   dict(name="heights-scan-240fps.mp4", fps=240, seconds=2, lag=2.4, drift=0.003,
                        **HEIGHTS_SCAN),
                   dict(name="heights-whole-240fps.mp4", fps=240, seconds=2, lag=2.4,
                        drift=-0.003, **HEIGHTS_WHOLE),
                   # Displays that change at once under a rolling shutter show
                   # few tears: the readout comes from the lags at the
                   # screen's top and bottom.
                   dict(name="whole-shutter-240fps.mp4", fps=240, seconds=3, lag=2.4, drift=0.003,
                        **dict(ROLLING_240, display="whole")),
                   # A camera at the refresh: its tears stand nearly still, so
                   # the readout cannot be told from them; the interval must
                   # say how far off the lag may be.
                   dict(name="shutter-60fps-at-refresh.mp4", fps=60, seconds=4, lag=2.4, drift=0.002,
                        readout_ms=16.0, arrangement="column", program="800x600"),
               ]),
    # The benchmark's accuracy figures.
    "bench": dict(clean=400, change=100, one=15, none=15, three=10, other=10, far=50, close=40,
                  max_pixels=24e6, frame_pixels=FRAME_PIXELS_4K,
                  optics="bench",
                  speed=True,
                  videos=[
                      dict(name="drift-240fps.mp4", fps=240, seconds=5, lag=2.4, drift=0.003),
                      dict(name="drift-240fps-slow.mp4", fps=240, seconds=5, lag=1.3,
                           drift=-0.003),
                      dict(name="drift-30fps.mov", fps=30, seconds=30, lag=3.7, drift=-0.003),
                      dict(name="drift-30fps.mkv", fps=30, seconds=30, lag=2.4, drift=0.003),
                      dict(name="locked-240fps.mp4", fps=240, seconds=5, lag=2.4, drift=0.0),
                      dict(name="shutter-240fps.mp4", fps=240, seconds=5, lag=2.4, drift=0.003,
                           **ROLLING_240),
                      dict(name="shutter-120fps.mp4", fps=120, seconds=5, lag=2.4, drift=0.003,
                           **ROLLING_120),
                      dict(name="shutter-30fps.mp4", fps=30, seconds=30, lag=2.4, drift=-0.003,
                           **ROLLING_30),
                      dict(name="heights-scan-240fps.mp4", fps=240, seconds=5, lag=1.3,
                           drift=-0.003, **HEIGHTS_SCAN),
                      dict(name="heights-whole-240fps.mp4", fps=240, seconds=5, lag=2.4,
                           drift=0.003, **HEIGHTS_WHOLE),
                      dict(name="heights-whole-shutter-240fps.mp4", fps=240, seconds=5, lag=2.4,
                           drift=0.003, **dict(ROLLING_240, projector_display="whole")),
                  ]),
    # The benchmark's smoke run.
    "quick": dict(clean=8, change=4, one=1, none=1, three=1, other=1, far=2, max_pixels=6e6,
                  frame_pixels=FRAME_PIXELS_4K,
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
    # The reader's timing: every kind of camera and display (timing_videos).
    "timing": dict(clean=0, change=0, one=0, none=0, three=0, other=0, max_pixels=4e6,
                   videos=timing_videos(3, 3.0)),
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

def oracle_fps_line(value):
    """The frame-rate line the program draws for its meter's value."""
    return sc.oracle.fps_text(value)


def screen_light(frames, display, slots, weights_per_row=None, fps_line=None):
    """The light `display` sends while showing `slots` (one slot, or old
    and new with a per-row weight of the new one), its frame-rate line
    showing `fps_line` when given."""
    old = display.emit(sc.to_light(frames.slot(slots[0], fps_line)))
    if len(slots) == 1:
        return old
    new = display.emit(sc.to_light(frames.slot(slots[1], fps_line)))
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
    return {"role": role, "program": frames.size, "program_name": frames.name,
            "refresh_hz": frames.rate, "slot": slots[0] if len(slots) == 1 else None,
            "slots": [int(s) % SLOTS for s in slots],
            "weights": [round(float(w), 4) for w in weights],
            "corners": [[round(float(x), 2), round(float(y), 2)] for x, y in corners]}


def pick_program(rng, frames_by_name):
    """A picture size, each as likely, then one of its programs (the
    1920x1080 ones at 60, 120 or 240 Hz), each as likely: the sizes keep
    their shares of the photos as more rates are added."""
    sizes = sorted({f.size for f in frames_by_name.values()},
                   key=lambda s: [n for n in frames_by_name if frames_by_name[n].size == s][0])
    size = sizes[int(rng.integers(len(sizes)))]
    names = [n for n, f in frames_by_name.items() if f.size == size]
    return names[int(rng.integers(len(names)))]


def pick_frame_rate(rng, rate):
    """What a program's frame-rate line shows, as its meter's float: mostly
    within 1 % of the refresh (a swap every refresh, measured over a
    second), some just inside or just outside 1 %, some well off (frames
    missed, or swaps not synchronised to the refresh)."""
    u = rng.random()
    sign = 1 if rng.random() < 0.5 else -1
    if u < 0.55:
        return rate * (1 + rng.uniform(-0.006, 0.006))
    if u < 0.65:
        return rate * (1 + sign * rng.uniform(0.0085, 0.0097))
    if u < 0.75:
        return rate * (1 + sign * rng.uniform(0.0104, 0.02))
    return rate * float(rng.choice([0.5, 0.75, 0.9, 0.96, 1.04, 1.5])) * (1 + rng.uniform(-0.003, 0.003))


# The frame-rate line's beginning; the value follows it.
FPS_PREFIX = "Average FPS: "
# The share of the photos taken in the programs' first second, before
# their meter's first sample: their frame-rate line is drawn as 0.00 (the
# captured frames show what the meter had measured by then, which a slow
# software renderer makes a value at the later slots of a fast program).
# Drawn from a stream of its own (FIRST_SECOND_STREAM beside the photo's
# seed), so that the other photos stay as they were.
FIRST_SECOND = 0.05
FIRST_SECOND_STREAM = 0xF95


def status_legibility(corners, frames, display_blur, camera_blur):
    """How a screen's status lines come out in the photo: (photo pixels
    per screen pixel there, the smaller of across and down; the blur, a
    Gaussian's sigma in screen pixels, of the display and the lens
    together; legible). Legible: at least LEGIBLE_SCALE photo pixels per
    screen pixel and a blur of at most LEGIBLE_BLUR, which leaves the
    8x13 glyphs' one-pixel strokes and gaps apart (see also
    value_legible_under_bar)."""
    H = sc.homography(frames.width, frames.height, corners)
    points = np.array([[[10, 11], [330, 11], [10, 59]]], np.float64)
    a, b, c = cv2.perspectiveTransform(points, H)[0]
    scale = min(math.dist(a, b) / 320, math.dist(a, c) / 48)
    blur = math.hypot(display_blur, camera_blur / scale)
    return scale, blur, scale >= LEGIBLE_SCALE and blur <= LEGIBLE_BLUR


def value_legible_under_bar(scale, blur, width, slots, value):
    """Whether the frame rate's `value` (its characters), legible by
    status_legibility's (`scale`, `blur`), stays legible in a photo whose
    colours are kept at half the resolution (a JPEG's or a HEIC's), on a
    screen `width` pixels wide showing the bar in `slots`. The bar's green
    adds to the text's red, and where it covers half or more of one of
    the value's cells only the red tells the characters from the bar: at
    half the resolution, softer by CHROMA_BLUR photo pixels."""
    first = STATUS_X + len(FPS_PREFIX) * GLYPH_ADVANCE
    slot_width = width // SLOTS
    for slot in slots:
        left, right = slot % SLOTS * slot_width, (slot % SLOTS + 1) * slot_width
        for i in range(len(value)):
            cell = first + i * GLYPH_ADVANCE
            if min(right, cell + GLYPH_ADVANCE) - max(left, cell) >= GLYPH_ADVANCE / 2:
                return math.hypot(blur, CHROMA_BLUR / scale) <= LEGIBLE_BLUR
    return True


def judge_halved_colours(screens):
    """The frame-rate lines of `screens` (truth entries) judged again as a
    photo whose colours are kept at half the resolution shows them."""
    for screen in screens:
        lines = screen.get("status_lines")
        if not lines:
            continue
        width = int(screen["program"].split("x")[0])
        lines["fps_legible"] = lines["legible"] and value_legible_under_bar(
            lines["scale"], lines["blur"], width, screen["slots"], lines["fps"])


LEGIBLE_SCALE = 1.0
LEGIBLE_BLUR = 1.5
# Where the programs draw their status lines (src/core/status_text.h): the
# lines' first column, and each glyph's advance.
STATUS_X = 10
GLYPH_ADVANCE = 8
# The blur (photo pixels, a Gaussian's sigma) of colours kept at half the
# resolution: each colour sample is the mean of 2x2 pixels (0.58), spread
# again by the decoder's upsampling. Checked on seed 139's and 149's values
# under the bar: the reader reads them up to about 1.5 screen pixels of the
# red's blur, and not clean-0119's (1.52).
CHROMA_BLUR = 0.75


def make_photo(job):
    """One photo: writes it and returns its ground truth."""
    frames_root, out, name, category, seed, max_pixels, exact, frame_pixels = job
    rng = np.random.default_rng(seed)
    programs = sc.load_all(frames_root, frame_pixels)
    if category == "close":
        # Close enough for the status lines, of the programs that differ
        # only in them.
        shared = [n for n, f in programs.items()
                  if sum(g.size == f.size for g in programs.values()) > 1]
        programs = {n: programs[n] for n in shared} or programs
    size = pick_program(rng, programs)
    frames = programs[size]
    arrangement = "row" if rng.random() < 0.7 or category == "far" else "column"
    truth = {"file": "photos/" + name, "kind": "photo", "category": category,
             "program": size, "arrangement": arrangement}
    # Both screens show the one program's output: the same texts.
    fps_line = oracle_fps_line(pick_frame_rate(rng, frames.rate))
    if np.random.default_rng([seed, FIRST_SECOND_STREAM]).random() < FIRST_SECOND:
        fps_line = oracle_fps_line(0.0)

    roles, slot_sets, weight_rows, band_weights = [], [], [], []
    lag = None
    if category in ("clean", "change", "speed", "far", "close") or category in optics.KINDS:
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
    shown = optics.plan(rng, category, frames, programs, n) if category in optics.KINDS \
        else None
    if shown:
        sizes = [s["size"] for s in shown]
    scale_range = (0.8, 2.5) if n <= 2 else (0.8, 1.6)
    if category == "far":
        scale_range = (0.8, 1.0)
    if category == "close":
        scale_range = (1.0, 1.6)
    # A screen wider than 1920 pixels is photographed as a 1920-pixel one
    # is, from the same distance: fewer photo pixels per screen pixel.
    shrink = min(1.0, 1920 / frames.width)
    scale_range = (scale_range[0] * shrink, scale_range[1] * shrink)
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
        light = screen_light(frames_i, display, slot_sets[i], weight_rows[i], fps_line)
        if shown:
            light = optics.screen(rng, category, role, light, q, ph, shown[i], entry,
                                  optics_state)
        scene.paste(light, q)
        entry["pose"] = {k: round(v, 3) for k, v in poses[i].items()}
        entry["display"] = {"kind": display.kind, "gamma": round(display.gamma, 3),
                            "black": round(display.black, 4),
                            "brightness": round(display.brightness, 3),
                            "blur": round(display.blur, 3)}
        screens.append((q, entry, frames_i))
    if shown:
        optics.room(category, scene.room_small, optics_state)
    if quads:
        scene.spill(rng.uniform(0.05, 0.2))
    camera = sc.Camera(rng, pw, ph)
    picture = camera.expose(rng, scene)

    key = order_key(arrangement)
    screens.sort(key=lambda s: key(s[0]))
    for q, entry, frames_i in screens:
        scale, blur, legible = status_legibility(q, frames_i, entry["display"]["blur"], camera.blur)
        # The lens, washed-out, colour-wheel, blurred and stretched kinds
        # change the lines in ways this model of legibility leaves out.
        legible = legible and category not in optics.KINDS
        value = fps_line[len(FPS_PREFIX):]
        fps_legible = legible and (name.endswith(".png") or
                                   value_legible_under_bar(scale, blur, frames_i.width, entry["slots"], value))
        entry["status_lines"] = {"settings": frames_i.profile.settings_text,
                                 "fps": value,
                                 "scale": round(scale, 3),
                                 "blur": round(blur, 3), "legible": legible,
                                 "fps_legible": fps_legible}
    truth["screens"] = [s[1] for s in screens]
    if shown:
        picture = optics.photo(rng, category, picture, truth)
    truth["size"] = [pw, ph]
    truth["camera"] = {"blur": round(camera.blur, 3), "jpeg_quality": camera.quality}
    if category in optics.KINDS:
        truth.update(lag_frames=lag, **optics.expectation(category))
    elif category in ("clean", "speed", "far", "close"):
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

    def __init__(self, frames, display, fps_line=None):
        self.frames, self.display, self.cache = frames, display, {}
        self.fps_line = fps_line

    def get(self, slot):
        slot %= SLOTS
        if slot not in self.cache:
            if len(self.cache) >= self.KEEP:
                self.cache.pop(next(iter(self.cache)))
            self.cache[slot] = self.display.emit(sc.to_light(self.frames.slot(slot, self.fps_line)))
        return self.cache[slot]


def display_at(cache, height, end, exposure, delay, active=0.96):
    """What one display contributes to an exposure from end - exposure to
    end (times in refresh periods since frame 0 began its scan-out), when
    it shows frame n - delay from n + a(y) to n + 1 + a(y) on row y, where
    a(y) is the scan-out's delay to the row: y / height * active for a
    display that scans (active: the share of the refresh its visible rows
    take), 0 for one that changes its whole picture at once (active 0).
    `end` is one time for every row, one per row, or one per pixel (a
    rolling shutter, which reads the picture's rows: across a screen turned
    in the picture its rows' pixels are read at different times).
    Returns the light and, per row (or pixel), the frames seen (older,
    newer) and the newer one's weight."""
    a = (np.arange(height) + 0.5) / height * active
    if np.ndim(end) == 2:
        return display_at_pixels(cache, end - delay - a[:, None], exposure)
    newest = np.floor(end - delay - a)  # frame shown at the exposure's end, per row
    weight = np.clip((end - delay - a - newest) / exposure, 0.0, 1.0)
    light = None
    runs = np.flatnonzero(np.diff(newest)) + 1
    for a, b in zip(np.concatenate([[0], runs]), np.concatenate([runs, [height]])):
        # Each frame's rows are one run (`newest` falls down the rows, or
        # rises up them under a shutter faster than the scan).
        a, b, n = int(a), int(b), int(newest[a])
        w = weight[a:b].astype(np.float32)[:, None, None]
        new, old = cache.get(n), cache.get(n - 1)
        if light is None:
            light = np.zeros_like(new)
        np.multiply(new[a:b], w, out=light[a:b])
        light[a:b] += old[a:b] * (1.0 - w)
    return light, newest, weight


def display_at_pixels(cache, shown, exposure):
    """display_at for a time per pixel: `shown` is the frame (with its
    fraction) each pixel of the display shows at the exposure's end."""
    newest = np.floor(shown)
    weight = np.clip((shown - newest) / exposure, 0.0, 1.0)
    # Rows that show one frame whole are copied, the others (a few, near
    # a frame change) blended pixel by pixel.
    first, last = newest.min(axis=1), newest.max(axis=1)
    whole = (first == last) & (weight.min(axis=1) >= 1.0)
    light = None
    for n in range(int(first.min()), int(last.max()) + 1):
        new = cache.get(n)
        if light is None:
            light = np.empty_like(new)
        rows = whole & (first == n)
        light[rows] = new[rows]
        mixed = np.flatnonzero(~whole & (first <= n) & (last >= n))
        if len(mixed):
            old = cache.get(n - 1)
            a, b = int(mixed[0]), int(mixed[-1]) + 1
            inside = (newest[a:b] == n) & ~whole[a:b, None]
            w = weight[a:b, :, None].astype(np.float32)
            part = new[a:b] * w + old[a:b] * (1.0 - w)
            light[a:b][inside] = part[inside]
    return light, newest, weight


def band_slots(newest, weight, band, threshold=0.01):
    """Slots the ruler band saw during the exposure (its rows, or its
    pixels when each is timed)."""
    top, bottom = band
    n, w = newest[top:bottom].ravel(), weight[top:bottom].ravel()
    seen = {int(v) % SLOTS for v in np.unique(n[w > threshold])}
    seen |= {int(v - 1) % SLOTS for v in np.unique(n[w < 1.0 - threshold])}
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
    frames_by_size = sc.load_all(frames_root, FRAME_PIXELS)
    size = plan.get("program") or list(frames_by_size)[int(rng.integers(len(frames_by_size)))]
    frames = frames_by_size[size]
    width, height = plan.get("size", (1280, 720))
    fps = plan["fps"]
    # The screens fill most of the picture, side by side, as a phone on a
    # table in front of them sees them (or one above the other).
    column = plan.get("arrangement", "row") == "column"
    # (one above the other, a wide screen's outline kept clear of the
    # other's under its turn)
    target = rng.uniform(*plan.get("width_share", (0.36, 0.44))) * width if not column else \
        rng.uniform(0.34, 0.40) * height * min(frames.width / frames.height, 4 / 3)
    scale = target / frames.width
    quads, poses = [], []
    for i in range(2):
        pose = dict(scale=scale * rng.uniform(0.95, 1.05), yaw=float(rng.uniform(-20, 20)),
                    pitch=float(rng.uniform(-8, 8)), roll=float(rng.uniform(-6, 6)))
        centre = (width * (0.27 + 0.46 * i) + rng.uniform(-0.02, 0.02) * width,
                  height * (rng.uniform(0.45, 0.55) + (i - 0.5) * plan.get("heights", 0.0)))
        if column:
            centre = (width * rng.uniform(0.45, 0.55),
                      height * (0.27 + 0.46 * i) + rng.uniform(-0.02, 0.02) * height)
        quads.append(sc.screen_corners(frames.width, frames.height, pose["scale"], pose["yaw"],
                                       pose["pitch"], pose["roll"], centre, width * 1.2))
        poses.append(pose)
    roles = ["reference", "projector"] if rng.random() < 0.5 else ["projector", "reference"]
    displays = [sc.Display.monitor(rng) if r == "reference" else sc.Display.projector(rng)
                for r in roles]
    # The program's meter shows the refresh, within a tenth of a per cent.
    fps_line = oracle_fps_line(frames.rate * (1 + rng.uniform(-0.001, 0.001)))
    caches = [LightCache(frames, d, fps_line) for d in displays]
    delays = [0.0 if r == "reference" else plan["lag"] for r in roles]
    room = sc.linear_rows(sc.room(rng, width, height), width, height, 0, height)
    for q, r in zip(quads, roles):
        if r == "reference":
            sc.fill_quad(room, sc.grow(q, 0.03), (0.003, 0.003, 0.004))
    camera = sc.Camera(rng, width, height, video=True)
    camera.noise_bank(rng)
    # Times are counted in the program's refresh periods.
    rate = frames.rate
    exposure = (plan["exposure_ms"] / 1000 if "exposure_ms" in plan
                else rng.uniform(1 / 2000, 1 / 800)) * rate
    phase = rng.uniform(0, 1)
    period = rate / fps * (1.0 + plan["drift"])  # camera frame period
    # Each display's scan: the share of its refresh its visible rows take
    # (the rest is the vertical blanking), or 0 for one that changes its
    # whole picture at once.
    display_kind = {"reference": plan.get("display", "scan"),
                    "projector": plan.get("projector_display", plan.get("display", "scan"))}
    active = {r: (0.0 if display_kind[r] == "whole" else plan.get("active", SCAN_ACTIVE))
              for r in ("reference", "projector")}
    count = int(round(plan["seconds"] * fps))
    band = frames.ruler_band()
    # The rolling shutter: picture row y is read readout * y / height after
    # row 0 (in refresh periods of the program). Each display pixel is
    # timed by the picture row it lands on: a screen turned in the picture
    # has each of its rows read over a span of time, so a frame change
    # down it (a tear) runs slanted across it.
    readout = plan.get("readout_ms", 0.0) / 1000 * rate
    pixel_delay = []
    for q in quads:
        xs, ys = np.meshgrid(np.arange(frames.width) + 0.5, np.arange(frames.height) + 0.5)
        points = np.stack([xs.ravel(), ys.ravel()], 1)[None].astype(np.float64)
        picture_rows = cv2.perspectiveTransform(points, sc.homography(frames.width, frames.height, q))
        pixel_delay.append(readout * picture_rows[0][:, 1].reshape(frames.height, frames.width) / height
                           if readout > 0 else 0.0)
    # Where each screen's bar is read (its band's middle, its middle column):
    # the other screen's, seen later by its rows' share of the readout,
    # shows a frame that much newer, and the lag read is that much short.
    mid_row = (band[0] + band[1]) // 2
    band_delay = {r: float(d[mid_row, frames.width // 2]) if readout > 0 else 0.0
                  for r, d in zip(roles, pixel_delay)}
    correction = band_delay["projector"] - band_delay["reference"]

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
    centre = {r: (band[0] + band[1]) / 2 / frames.height * active[r] for r in active}
    ideal = []
    try:
        for i in range(count):
            # Frame 0 of the pattern starts its scan-out at time 0; the
            # camera's first exposure ends somewhere in the 60th frame.
            end = 60.0 + phase + i * period
            # A video's frame is small: one strip, made once.
            scene = sc.Scene(width, height, backdrop=room, strip_rows=height)
            seen = {}
            for q, role, cache, delay, rows in zip(quads, roles, caches, delays, pixel_delay):
                light, newest, weight = display_at(cache, frames.height, end + rows, exposure, delay,
                                                   active[role])
                scene.paste(light, q)
                seen[role] = band_slots(newest, weight, band)
            scene.spill(0.08)
            picture = camera.expose(rng, scene)
            ffmpeg.stdin.write(picture.tobytes())
            per_frame.append([i, seen["reference"], seen["projector"]])
            middle = end - exposure / 2
            ideal.append(math.floor(middle + band_delay["reference"] - centre["reference"])
                         - math.floor(middle + band_delay["projector"] - centre["projector"]
                                      - plan["lag"]))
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
    order = np.argsort([q[:, 1 if column else 0].mean() for q in quads])
    return {"file": "videos/" + plan["name"], "kind": "video", "category": "video",
            "expect": "video", "program": size, "fps": fps, "frames": count,
            "lag_frames": plan["lag"], "drift": plan["drift"], "locked": plan["drift"] == 0.0,
            "refresh_hz": rate, "timing_kind": plan.get("kind"),
            # The lag a viewer sees at the screens' middle: the projector's
            # delay, and what its scan reaches the middle later than the
            # reference's (less when sooner: a whole-frame projector beside
            # a scanning reference; 0 when both scan alike).
            "lag_middle_frames": round(plan["lag"] + centre["projector"] - centre["reference"], 4),
            "displays": {r: {"kind": display_kind[r], "active": active[r]} for r in active},
            "exposure_ms": round(exposure / rate * 1000, 3),
            "ideal_mean_lag": round(float(np.mean(ideal)), 4),
            "arrangement": "column" if column else "row",
            "readout_ms": plan.get("readout_ms", 0.0),
            # The reader is given the readout (--readout) for this kind.
            "readout_given": plan.get("readout_given", False),
            # What --readout must add to each lag read: the true lag less
            # the lag a reader without the correction would read.
            "shutter_correction_frames": round(correction, 4),
            "screens": [{"role": roles[k], "corners": [[round(float(x), 2), round(float(y), 2)]
                                                       for x, y in quads[k]]} for k in order],
            "per_frame_fields": ["frame", "reference slots", "projector slots"],
            "per_frame": per_frame}


# ---------------------------------------------------------------- orientation, HEIF, motion photos
#
# Photos as phones store them: turned sideways or upside down with no
# orientation tag or a wrong one (and with a right one, which the reader
# honours), HEIC (heif-enc) with and without its own turn (the irot box, and
# the EXIF orientation an iPhone also writes), and motion photos (a JPEG with
# a short MP4 appended: Google's XMP, old and new, and Samsung's marker; one
# whose video is cut short, one whose video is missing). Each is a clean
# photo made by make_photo, then stored that way; its truth is the clean
# photo's (corners upright), with `turned`: the degrees clockwise the reader
# must turn the picture as decoded to read it, and for a motion photo
# `motion_video`: the appended video's truth (as a video's), or
# {"expect": "note"} when it cannot be read.

# Photos of each kind, per set: the variants below in turn.
FORMAT_COUNTS = {"ci": dict(turned=6, heic=3, motion=5, mirrored=4),
                 "bench": dict(turned=24, heic=12, motion=15, mirrored=8),
                 "quick": dict(turned=3, heic=1, motion=2)}
# (quarter turns clockwise the pixels are stored at, EXIF orientation tag
# or None): turned with no tag, with a wrong tag, and stored turned with
# the tag that turns them back.
TURNED_VARIANTS = [(1, None), (2, None), (3, None), (1, 6), (3, 3), (1, 8)]
# The same with a mirroring tag (a front camera's): the pixels stored
# mirrored to match, and the phone turned by so many quarters besides,
# which the tag does not say.
MIRRORED_VARIANTS = [(0, 2), (1, 4), (3, 5), (2, 7)]
# A mirroring EXIF orientation tag -> what stores a picture so that the tag
# shows it as it was (each of them undoes itself).
MIRRORED = {2: lambda p: cv2.flip(p, 1), 4: lambda p: cv2.flip(p, 0), 5: cv2.transpose,
            7: lambda p: cv2.rotate(cv2.transpose(p), cv2.ROTATE_180)}
# (quarter turns clockwise stored, irot box, EXIF tag inside): upright;
# stored turned with irot (and the EXIF tag an iPhone writes beside it);
# stored turned with only an EXIF tag, which a HEIF reader leaves alone.
HEIC_VARIANTS = [(0, False, None), (1, True, 8), (3, False, 6)]
MOTION_VARIANTS = ["google", "google-old", "samsung", "cut", "missing"]
# EXIF orientation tag -> quarter turns clockwise that display the picture.
TAG_QUARTERS = {1: 0, 6: 1, 3: 2, 8: 3}
# heif-enc's quality: a phone's HEIC is of about this. And the HEIC
# photos' size at most: x265 takes its time over a large noisy photo.
HEIC_QUALITY = 75
HEIC_MAX_PIXELS = 4e6
# x265's fastest preset: the slower ones take seconds a photo, and a
# phone's encoder is no finer.
HEIC_PRESET = "ultrafast"
# The appended video: short and small, as phones make them.
MOTION_VIDEO = dict(fps=30, seconds=0.6, drift=0.003, size=(960, 540))


def turned_pixels(picture, quarters):
    turns = {1: cv2.ROTATE_90_CLOCKWISE, 2: cv2.ROTATE_180, 3: cv2.ROTATE_90_COUNTERCLOCKWISE}
    return cv2.rotate(picture, turns[quarters]) if quarters % 4 else picture


def jpeg_segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def exif_orientation(tag):
    """An APP1 EXIF segment holding only the orientation tag."""
    tiff = b"MM\0*" + struct.pack(">IH", 8, 1) + struct.pack(">HHIHH", 0x0112, 3, 1, tag, 0) + \
        struct.pack(">I", 0)
    return jpeg_segment(0xE1, b"Exif\0\0" + tiff)


def xmp_segment(xml):
    return jpeg_segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xml.encode())


def with_segments(jpeg, *segments):
    """`jpeg` with `segments` after its start (and its JFIF segment)."""
    at = 2
    if jpeg[2:4] == b"\xff\xe0":
        at = 4 + int.from_bytes(jpeg[4:6], "big")
    return jpeg[:at] + b"".join(segments) + jpeg[at:]


def motion_xmp(video_bytes, old):
    """Google's XMP of a motion photo whose video is the last
    `video_bytes` bytes: MicroVideoOffset (the first ones), or the
    container directory (those since)."""
    head = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf='
            '"http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
            'xmlns:GCamera="http://ns.google.com/photos/1.0/camera/" ')
    if old:
        return head + ('GCamera:MicroVideo="1" GCamera:MicroVideoVersion="1" '
                       f'GCamera:MicroVideoOffset="{video_bytes}" '
                       'GCamera:MicroVideoPresentationTimestampUs="500000"/></rdf:RDF></x:xmpmeta>')
    return head + ('xmlns:Container="http://ns.google.com/photos/1.0/container/" '
                   'xmlns:Item="http://ns.google.com/photos/1.0/container/item/" '
                   'GCamera:MotionPhoto="1" GCamera:MotionPhotoVersion="1" '
                   'GCamera:MotionPhotoPresentationTimestampUs="500000"><Container:Directory>'
                   '<rdf:Seq><rdf:li rdf:parseType="Resource"><Container:Item Item:Mime='
                   '"image/jpeg" Item:Semantic="Primary" Item:Length="0" Item:Padding="0"/>'
                   '</rdf:li><rdf:li rdf:parseType="Resource"><Container:Item Item:Mime='
                   f'"video/mp4" Item:Semantic="MotionPhoto" Item:Length="{video_bytes}" '
                   'Item:Padding="0"/></rdf:li></rdf:Seq></Container:Directory>'
                   '</rdf:Description></rdf:RDF></x:xmpmeta>')


def iso_boxes(data, start, end):
    """(type, start, header bytes, end) of each ISO box in data[start:end]."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = end - at
        yield kind.decode("latin-1"), at, header, at + size
        at += size


def heic_with_irot(data, quarters):
    """The HEIC file `data` (as heif-enc writes it: meta before mdat, iloc
    before iprp, ipco before ipma) with an irot box on its primary item:
    shown turned `quarters` quarters anticlockwise."""
    data = bytearray(data)
    top = {k: (s, h, e) for k, s, h, e in iso_boxes(data, 0, len(data))}
    meta_start, meta_header, meta_end = top["meta"]
    inner = {k: (s, h, e) for k, s, h, e in iso_boxes(data, meta_start + meta_header + 4, meta_end)}
    iprp_start, iprp_header, iprp_end = inner["iprp"]
    props = {k: (s, h, e) for k, s, h, e in iso_boxes(data, iprp_start + iprp_header, iprp_end)}
    ipco_start, ipco_header, ipco_end = props["ipco"]
    ipma_start, ipma_header, ipma_end = props["ipma"]
    iloc_start, iloc_header, _ = inner["iloc"]
    assert ipco_end <= ipma_start and iloc_start < iprp_start and meta_end <= top["mdat"][0]
    count = sum(1 for _ in iso_boxes(data, ipco_start + ipco_header, ipco_end))
    pitm = inner["pitm"][0] + inner["pitm"][1]
    primary = int.from_bytes(data[pitm + 4:pitm + (6 if data[pitm] == 0 else 8)], "big")
    version, wide = data[ipma_start + ipma_header], data[ipma_start + ipma_header + 3] & 1
    at = ipma_start + ipma_header + 4
    entries = int.from_bytes(data[at:at + 4], "big")
    at += 4
    id_bytes = 2 if version < 1 else 4
    insert = None
    for _ in range(entries):
        item = int.from_bytes(data[at:at + id_bytes], "big")
        at += id_bytes
        n = data[at]
        if item == primary:
            count_at, insert = at, at + 1 + n * (2 if wide else 1)
        at += 1 + n * (2 if wide else 1)
    # Marked essential, as a transformation must be.
    association = struct.pack(">H", 0x8000 | (count + 1)) if wide else bytes([0x80 | (count + 1)])
    irot = struct.pack(">I4sB", 9, b"irot", quarters % 4)
    # From the back, so that the places found hold.
    data[count_at] += 1
    data[insert:insert] = association
    data[ipco_end:ipco_end] = irot
    delta = len(association) + len(irot)

    def grow(start, by):
        data[start:start + 4] = struct.pack(">I", struct.unpack(">I", data[start:start + 4])[0] + by)

    grow(ipma_start + len(irot), len(association))
    grow(ipco_start, len(irot))
    grow(iprp_start, delta)
    grow(meta_start, delta)
    # The item locations after meta move by what it grew.
    at = iloc_start + iloc_header
    version = data[at]
    at += 4
    offset_size, length_size = data[at] >> 4, data[at] & 15
    base_size, index_size = data[at + 1] >> 4, (data[at + 1] & 15) if version in (1, 2) else 0
    at += 2
    id_bytes = 2 if version < 2 else 4
    items = int.from_bytes(data[at:at + id_bytes], "big")
    at += id_bytes

    def shift(pos, size):
        value = int.from_bytes(data[pos:pos + size], "big")
        if size and value >= meta_end:
            data[pos:pos + size] = (value + delta).to_bytes(size, "big")

    for _ in range(items):
        at += id_bytes
        method = 0
        if version in (1, 2):
            method = int.from_bytes(data[at:at + 2], "big") & 15
            at += 2
        at += 2  # data reference index
        if method == 0:
            shift(at, base_size)
        at += base_size
        extents = int.from_bytes(data[at:at + 2], "big")
        at += 2
        for _ in range(extents):
            at += index_size
            if method == 0 and base_size == 0:
                shift(at, offset_size)
            at += offset_size + length_size
    return bytes(data)


def encode_heic(picture, path, exif_tag, work):
    """HEIC from heif-enc: from a PNG, or from a JPEG carrying `exif_tag`,
    whose EXIF heif-enc copies into the file."""
    if exif_tag is None:
        source = os.path.join(work, "source.png")
        cv2.imwrite(source, picture)
    else:
        source = os.path.join(work, "source.jpg")
        ok, jpeg = cv2.imencode(".jpg", picture, [cv2.IMWRITE_JPEG_QUALITY, 98])
        with open(source, "wb") as f:
            f.write(with_segments(jpeg.tobytes(), exif_orientation(exif_tag)))
    p = subprocess.run(["heif-enc", "-q", str(HEIC_QUALITY), "-p", "preset=" + HEIC_PRESET, "-o",
                        path, source],
                       capture_output=True)
    if p.returncode != 0:
        raise RuntimeError(f"heif-enc ended with status {p.returncode}: {p.stderr.decode()[:200]}")


def motion_video(frames_root, work, rng, program):
    """A short MP4 of both screens, as a motion photo holds: its truth."""
    plan = dict(MOTION_VIDEO, name="motion.mp4", lag=round(float(rng.uniform(1.2, 3.8)), 1),
                program=program)
    os.makedirs(os.path.join(work, "videos"), exist_ok=True)
    truth = make_video((frames_root, work, plan, int(rng.integers(1 << 31))))
    with open(os.path.join(work, "videos", plan["name"]), "rb") as f:
        return f.read(), {k: v for k, v in truth.items() if k != "file"}


def make_format_photo(job):
    """One photo of the kinds above: writes it and returns its truth."""
    frames_root, out, name, category, variant, seed, max_pixels = job
    work = os.path.join(out, "photos", ".work-" + name)
    os.makedirs(work, exist_ok=True)
    try:
        clean = make_photo((frames_root, out, os.path.join(".work-" + name, "upright.png"),
                            "clean", seed, max_pixels, None, FRAME_PIXELS))
        picture = cv2.imread(os.path.join(work, "upright.png"))
        truth = dict(clean, file="photos/" + name, category=category, variant=variant, turned=0)
        quality = clean["camera"]["jpeg_quality"]
        path = os.path.join(out, truth["file"])
        rng = np.random.default_rng(seed + 1)
        if category in ("turned", "mirrored"):
            quarters, tag = variant
            stored = turned_pixels(picture, quarters)
            if tag in MIRRORED:
                stored = MIRRORED[tag](stored)
                shown = quarters
            else:
                shown = quarters + TAG_QUARTERS.get(tag or 1)
            truth["turned"] = (-shown) % 4 * 90
            truth["variant"] = {"stored_quarters": quarters, "exif_orientation": tag}
            ok, jpeg = cv2.imencode(".jpg", stored, [cv2.IMWRITE_JPEG_QUALITY, quality])
            data = jpeg.tobytes()
            with open(path, "wb") as f:
                f.write(with_segments(data, exif_orientation(tag)) if tag else data)
        elif category == "heic":
            quarters, irot, tag = variant
            truth["variant"] = {"stored_quarters": quarters, "irot": irot, "exif_orientation": tag}
            truth["turned"] = 0 if irot else (-quarters) % 4 * 90
            encode_heic(turned_pixels(picture, quarters), path, tag, work)
            if irot:
                with open(path, "rb") as f:
                    data = heic_with_irot(f.read(), quarters)
                with open(path, "wb") as f:
                    f.write(data)
        else:
            ok, jpeg = cv2.imencode(".jpg", picture, [cv2.IMWRITE_JPEG_QUALITY, quality])
            jpeg = jpeg.tobytes()
            video, video_truth = (b"", None) if variant == "missing" else \
                motion_video(frames_root, work, rng, clean["program"])
            if variant == "samsung":
                # The marker, the video, then Samsung's own trailer.
                data = jpeg + b"MotionPhoto_Data" + video + b"\0\0SEFH" + bytes(16) + b"SEFT"
            elif variant == "missing":
                data = with_segments(jpeg, xmp_segment(motion_xmp(4 << 20, old=False)))
            else:
                data = with_segments(jpeg, xmp_segment(motion_xmp(len(video),
                                                                  old=variant == "google-old")))
                data += video
                if variant == "cut":
                    # Cut inside the video, before the index MP4 keeps at its end.
                    data = data[:len(data) - len(video) // 2]
            truth["motion_video"] = {"expect": "note"} if variant in ("cut", "missing") else \
                dict(video_truth, expect="video")
            with open(path, "wb") as f:
                f.write(data)
        # Every kind is stored as a JPEG or a HEIC, its colours at half the
        # resolution.
        judge_halved_colours(truth["screens"])
        return truth
    finally:
        shutil.rmtree(work, ignore_errors=True)


def format_jobs(frames_root, out, set_name, seed, salt, max_pixels):
    """The jobs of the kinds above for a set (none for most sets)."""
    jobs = []
    # The kinds added later come last: the others' seeds stay as they were.
    kinds = (("turned", TURNED_VARIANTS, ".jpg"), ("heic", HEIC_VARIANTS, ".heic"),
             ("motion", MOTION_VARIANTS, ".jpg"), ("mirrored", MIRRORED_VARIANTS, ".jpg"))
    for category, variants, ext in kinds:
        for k in range(FORMAT_COUNTS.get(set_name, {}).get(category, 0)):
            job_seed = int(np.random.SeedSequence([seed, salt, 1 << 24, len(jobs)])
                           .generate_state(1)[0])
            jobs.append((frames_root, out, "%s-%04d%s" % (category, k + 1, ext), category,
                         variants[k % len(variants)], job_seed,
                         min(max_pixels, HEIC_MAX_PIXELS) if category == "heic" else max_pixels))
    return jobs


def make_format_broken(out, items):
    """A HEIC cut short: an error naming it, never a reading."""
    heic = next((t for t in items if t["category"] == "heic"), None)
    if heic is None:
        return []
    with open(os.path.join(out, heic["file"]), "rb") as f:
        data = f.read()
    with open(os.path.join(out, "broken", "truncated.heic"), "wb") as f:
        f.write(data[:len(data) // 3])
    return [{"file": "broken/truncated.heic", "kind": "broken", "category": "broken",
             "expect": "error", "lag_frames": None}]


# ---------------------------------------------------------------- the set

def photo_jobs(frames_root, out, config, seed, salt):
    jobs = []
    frame_pixels = config.get("frame_pixels", FRAME_PIXELS)
    counts = [("clean", config["clean"]), ("change", config["change"]), ("one", config["one"]),
              ("none", config["none"]), ("three", config["three"]), ("other", config["other"])]
    for category, count in counts:
        for k in range(count):
            # Every tenth photo a PNG, as some cameras and screenshots give.
            ext = ".png" if k % 10 == 9 else ".jpg"
            name = "%s-%04d%s" % (category, k + 1, ext)
            job_seed = int(np.random.SeedSequence([seed, salt, len(jobs)]).generate_state(1)[0])
            jobs.append((frames_root, out, name, category, job_seed, config["max_pixels"], None,
                         frame_pixels))
    # Added after the others, so that those stay as they were.
    for k in range(config.get("far", 0)):
        name = "far-%04d.jpg" % (k + 1)
        job_seed = int(np.random.SeedSequence([seed, salt, 1 << 22, k]).generate_state(1)[0])
        jobs.append((frames_root, out, name, "far", job_seed, config["max_pixels"], None,
                     frame_pixels))
    for k in range(config.get("close", 0)):
        name = "close-%04d.jpg" % (k + 1)
        job_seed = int(np.random.SeedSequence([seed, salt, 1 << 23, k]).generate_state(1)[0])
        jobs.append((frames_root, out, name, "close", job_seed, CLOSE_PIXELS, None, frame_pixels))
    # Phones' and rooms' kinds of picture (optics.py), after those too.
    for category, count in optics.COUNTS.get(config.get("optics", ""), {}).items():
        for k in range(count):
            name = "%s-%04d.jpg" % (category, k + 1)
            job_seed = int(np.random.SeedSequence(
                [seed, salt, 1 << 23, optics.KINDS.index(category), k]).generate_state(1)[0])
            jobs.append((frames_root, out, name, category, job_seed, config["max_pixels"], None,
                         frame_pixels))
    if config.get("speed"):
        # The benchmark's 12-megapixel photo, as a phone's main camera takes.
        job_seed = int(np.random.SeedSequence([seed, salt, 1 << 20]).generate_state(1)[0])
        jobs.append((frames_root, out, "speed-12mp.jpg", "speed", job_seed, 12e6, (4000, 3000),
                     frame_pixels))
    return jobs


def choose_workers(jobs="auto", peak=WORKER_PEAK):
    """(workers, why) for `jobs` (a number, or 'auto': as many as the
    cores this process may use, and the memory it may take, allow), each
    holding up to `peak`."""
    if jobs != "auto":
        return int(jobs), "--jobs"
    return workers.choose(peak, ceiling=MEMORY_CEILING)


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
    if "photos" in only:
        tasks += [("photos/" + job[2], make_format_photo, job) for job in
                  format_jobs(frames_root, out, args.set, args.seed, salt, config["max_pixels"])]
    count, why = choose_workers(args.jobs, WORKER_PEAK_4K if config.get(
        "frame_pixels", FRAME_PIXELS) > FRAME_PIXELS else WORKER_PEAK)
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
        items.extend(make_format_broken(out, items))
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump({"set": args.set, "seed": args.seed, "frames": sorted(sc.load_all(frames_root)),
                   "items": items}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
