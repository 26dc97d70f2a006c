#!/usr/bin/python3
"""Runs the real quorvane-read on generated photos and videos and compares
what it says with their ground truth (truth.json, see README.md).

    check_reader.py --reader PATH --data SET_DIR --check NAME [--jobs N|auto]

NAME is one of (or a comma-separated list of): clean, change, refused,
broken, exit, kinds, options, video, shutter, heights, annotate, debug, formats, all. Each check prints what it found and ends with status 0 only
when the reader met every goal it checks; the figures come from
evaluate(), which the benchmark (bench/reader/run) prints too.
"""

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workers  # noqa: E402

SLOTS = 60
REFRESH = 60.0
# Clean photos that must be read exactly: at least this share.
CLEAN_GOAL = 0.99
# A video's mean lag must be within this many frames of the true lag.
VIDEO_GOAL = 0.1
RUN_SECONDS = 600
# The most one reader holds, measured: 260 MiB for a 67-megapixel photo.
READER_PEAK = 300 * workers.MIB


# ---------------------------------------------------------------- running

class Run:
    def __init__(self, argv, status, stdout, stderr):
        self.argv, self.status, self.stdout, self.stderr = argv, status, stdout, stderr
        self._doc = None

    def doc(self):
        """The one JSON document on standard output (asserted)."""
        if self._doc is None:
            try:
                self._doc = json.loads(self.stdout)
            except ValueError as e:
                raise Failure(f"{' '.join(self.argv)}: standard output is not one JSON "
                              f"document ({e}): {self.stdout[:300]!r}")
        return self._doc

    def file(self, path):
        for f in self.doc().get("files", []):
            if f.get("file") == path:
                return f
        raise Failure(f"{path}: not among the output's files")


class Failure(Exception):
    pass


def run_reader(reader, args, taskset=None):
    argv = ([*taskset] if taskset else []) + [reader, *args]
    try:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure(f"{reader} did not end within {RUN_SECONDS} s: {' '.join(args[:6])} ...")
    if p.returncode < 0:
        raise Failure(f"{reader} was killed by signal {-p.returncode} (a crash): "
                      f"{' '.join(args[:6])} ...")
    return Run(argv, p.returncode, p.stdout.decode("utf-8", "replace"),
               p.stderr.decode("utf-8", "replace"))



def read_batches(reader, paths, jobs=2, batch=12, extra=()):
    """Reads `paths` in batches on `jobs` threads; returns {path: file entry}.
    The first batch that fails ends it: what has not started yet does not."""
    groups = [paths[i:i + batch] for i in range(0, len(paths), batch)]

    def one(group):
        run = run_reader(reader, ["--json", *extra, *group])
        check_document(run)
        return {p: run.file(p) for p in group}

    result = {}
    pool = ThreadPoolExecutor(max(1, jobs))
    try:
        pending = {pool.submit(one, g) for g in groups}
        while pending:
            done, pending = wait(pending, return_when=FIRST_COMPLETED)
            for future in done:
                result.update(future.result())
            if len(paths) > 4 * batch:
                workers.progress(f"read {len(result)} of {len(paths)} files")
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        workers.progress("")
    return result


# ---------------------------------------------------------------- the document

def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def check_document(run):
    """The required shape of the JSON document (more fields are allowed)."""
    doc = run.doc()
    where = " ".join(os.path.basename(a) for a in run.argv[1:4])
    problems = []
    if not isinstance(doc.get("files"), list):
        raise Failure(f"{where}: no files list")
    for f in doc["files"]:
        name = f.get("file")
        if not isinstance(name, str):
            problems.append("a file without its path")
        if f.get("kind") not in ("photo", "video") and f.get("error") is None:
            problems.append(f"{name}: kind {f.get('kind')!r}")
        if "error" not in f or not (f["error"] is None or isinstance(f["error"], str)):
            problems.append(f"{name}: error must be null or a message")
        for r in f.get("readings", []):
            if not isinstance(r.get("frame"), int) or not isinstance(r.get("status"), str):
                problems.append(f"{name}: a reading without frame or status")
            if not (r.get("lag_frames") is None or is_number(r["lag_frames"])):
                problems.append(f"{name}: lag_frames {r.get('lag_frames')!r}")
            if r.get("status") != "ok" and r.get("lag_frames") is not None:
                problems.append(f"{name}: frame {r.get('frame')}: a reading left out has a lag")
            for s in r.get("screens", []):
                if not (s.get("slot") is None or is_number(s["slot"])):
                    problems.append(f"{name}: slot {s.get('slot')!r}")
                c = s.get("corners")
                if not (isinstance(c, list) and len(c) == 4 and all(
                        isinstance(p, list) and len(p) == 2 and all(map(is_number, p))
                        for p in c)):
                    problems.append(f"{name}: corners {c!r}")
        summary = f.get("summary")
        if f.get("error") is None:
            if not isinstance(summary, dict) or not {"lag_frames_mean", "lag_frames_median",
                                                     "used", "discarded"} <= set(summary):
                problems.append(f"{name}: summary {summary!r}")
    s = doc.get("summary")
    need = {"lag_frames_mean", "lag_frames_median", "lag_ms_mean", "lag_ms_stdev", "used",
            "discarded"}
    if not isinstance(s, dict) or not need <= set(s):
        problems.append(f"summary {s!r} lacks {sorted(need - set(s or {}))}")
    if problems:
        raise Failure(f"{where}: the JSON document: " + "; ".join(problems[:8]))
    return doc


# ---------------------------------------------------------------- judging

def cyclic_between(value, a, b):
    """Whether the fractional slot `value` lies between neighbouring slots
    a and b = a + 1 mod 60 (59 -> 0 included)."""
    v = value % SLOTS
    lo = a
    hi = a + 1
    return lo - 1e-6 <= v <= hi + 1e-6 or lo - 1e-6 <= v + SLOTS <= hi + 1e-6


def leading_lags(lags):
    """The lags a reader may report for these (reference - projector) slot
    differences when it takes the leading screen as the reference: a
    difference of 30 or more means the other screen leads, by 60 - d.
    (A projector that lags by 0 and is changing to its next frame may show
    one frame ahead of the reference: 59, read as the other way round, 1.)"""
    return {d if d < SLOTS // 2 else (SLOTS - d) % SLOTS for d in lags}


def corners_near(found, truth, tolerance=0.03):
    """Each corner within `tolerance` of the screen's diagonal (and 4 px)."""
    diagonal = math.dist(truth[0], truth[2])
    limit = max(4.0, tolerance * diagonal)
    return max(math.dist(f, t) for f, t in zip(found, truth)) <= limit


def screens_of(entry):
    readings = entry.get("readings") or []
    return readings[0] if readings else None


def far_outline(found, truth_screens):
    """The 'outline' verdict for the first screen whose corners are far
    from the truth's, or None when every screen's are near."""
    far = [i for i, (s, t) in enumerate(zip(found, truth_screens))
           if not corners_near(s["corners"], t["corners"])]
    if far:
        return "outline", f"corners of screen {far[0]}: {found[far[0]]['corners']} " \
                          f"truth {truth_screens[far[0]]['corners']}"
    return None


def judge_photo(item, entry):
    """One photo: returns (verdict, detail). Verdicts: 'right' (what the
    truth expects), 'missed' (no usable answer, but nothing false),
    'wrong' (an ok reading, or an ok screen, that the truth contradicts),
    'outline' (read right, but a screen's corners are off)."""
    reading = screens_of(entry)
    status = reading.get("status") if reading else None
    expect = item["expect"]
    truth_screens = item.get("screens", [])

    if expect == "reading":
        if entry.get("error") is not None or reading is None:
            return "missed", f"error {entry.get('error')!r}"
        found = reading.get("screens", [])
        if status != "ok":
            # Not used: fine as long as nothing it claims read is wrong.
            for s, t in zip(found, truth_screens):
                if s.get("status") == "ok" and len(found) == len(truth_screens) and \
                        s.get("slot") != t["slots"][0]:
                    return "wrong", f"status {status!r}, screen read {s.get('slot')} not {t['slots'][0]}"
            return "missed", f"status {status!r}"
        slots = [s.get("slot") for s in found]
        want = [t["slots"][0] for t in truth_screens]
        if slots != want or reading.get("lag_frames") != item["lag_frames"]:
            return "wrong", f"read slots {slots} lag {reading.get('lag_frames')}, " \
                            f"truth slots {want} lag {item['lag_frames']}"
        return far_outline(found, truth_screens) or ("right", "")

    if expect == "reading-or-change":
        if entry.get("error") is not None or reading is None:
            return "missed", f"error {entry.get('error')!r}"
        found = reading.get("screens", [])
        if len(found) != len(truth_screens):
            return "missed", f"{len(found)} screens found, status {status!r}"
        for s, t in zip(found, truth_screens):
            st, slot = s.get("status"), s.get("slot")
            if st == "ok":
                if slot not in t["slots"]:
                    return "wrong", f"a screen read as {slot}, truth {t['slots']}"
            elif re.search(r"change", st or "", re.I):
                if len(t["slots"]) != 2:
                    return "wrong", f"a steady screen (slot {t['slots'][0]}) flagged {st!r}"
                if slot is not None and not cyclic_between(slot, *t["slots"]):
                    return "wrong", f"frame change at {slot}, truth between {t['slots']}"
            else:
                return "missed", f"a screen with status {st!r}"
        if status == "ok":
            allowed = leading_lags(item["lags"])
            if reading.get("lag_frames") not in allowed:
                return "wrong", f"lag {reading.get('lag_frames')} not one of {sorted(allowed)}"
        elif reading.get("lag_frames") is not None:
            return "wrong", f"status {status!r} with lag {reading.get('lag_frames')}"
        return "right", ""

    if expect == "refused":
        if entry.get("readings") and any(r.get("status") == "ok" for r in entry["readings"]):
            return "wrong", f"read as a lag of {reading.get('lag_frames')}"
        reason = entry.get("error") or status or ""
        if not reason or reason == "ok":
            return "missed", "no reason given"
        patterns = {"one screen": r"\bone\b|\b1\b|fewer|only|single",
                    "three screens": r"three|\b3\b|more than|too many",
                    "no screen": r"\bno\b|none|\b0\b|not found|nothing|fewer"}
        if not re.search(patterns[item["reason"]], reason, re.I):
            return "missed", f"reason {reason!r} does not say {item['reason']!r}"
        return "right", reason

    if expect == "refusal":
        # Refused for the one reason the picture calls for (`refusal`, as
        # the JSON names it).
        if entry.get("readings") and any(r.get("status") == "ok" for r in entry["readings"]):
            # Screens too small for a person's eye, read to their true
            # slots all the same: a right reading, not a wrong one.
            if item["refusal"] == "too_small" and status == "ok" and \
                    [s.get("slot") for s in reading.get("screens", [])] == \
                    [t["slots"][0] for t in truth_screens] and \
                    reading.get("lag_frames") == item["lag_frames"]:
                return far_outline(reading["screens"], truth_screens) or ("right", "read to the true slots")
            return "wrong", f"read as a lag of {reading.get('lag_frames')}"
        reason = (reading or {}).get("reason")
        if reason != item["refusal"]:
            return "missed", f"reason {reason!r}, not {item['refusal']!r}"
        return "right", reason

    if expect == "error":
        if entry.get("readings") and any(r.get("status") == "ok" for r in entry["readings"]):
            return "wrong", "a reading from a broken file"
        if not entry.get("error"):
            return "missed", "no error"
        return "right", entry["error"]
    raise ValueError(expect)


def judge_file(item, entry):
    """judge_photo, and what a photo stored sideways, as HEIC or as a
    motion photo must say besides: the turn it was read at (`turned`), and
    its appended video's readings (`motion_video`), or the note that it
    could not be read."""
    verdict, detail = judge_photo(item, entry)
    if verdict not in ("right", "outline"):
        return verdict, detail
    if "turned" in item and entry.get("turned_degrees", 0) != item["turned"]:
        return "wrong", f"read turned {entry.get('turned_degrees', 0)} degrees, not {item['turned']}"
    motion = item.get("motion_video")
    if motion is None:
        return verdict, detail
    video = entry.get("motion_video")
    if motion["expect"] == "note":
        if video and any(r.get("status") == "ok" for r in video.get("readings", [])):
            return "wrong", "readings from a motion video that is not there whole"
        if not entry.get("note"):
            return "missed", "no note that its motion video is missing or broken"
        return verdict, detail
    if not video or video.get("error"):
        return "missed", f"its motion video: {video.get('error') if video else 'not read'}" + \
            (f" ({entry.get('note')})" if entry.get("note") else "")
    mean, wrong, used, count = judge_video(motion, video)
    if wrong:
        return "wrong", f"its motion video: {len(wrong)} frames read wrong, the first {wrong[0]}"
    if count < 0.98 * motion["frames"] or not used:
        return "missed", f"its motion video: {count} readings of {motion['frames']} frames, " \
                         f"{used} used"
    return verdict, detail


# A refusal's reason when the file gave an error and no reading.
FILE_ERROR = "file error"


def report_faults(faults):
    """Prints each fault and the verdict; the exit status, 0 for none."""
    for f in faults:
        print("FAILED: " + f)
    print("ok" if not faults else f"{len(faults)} faults")
    return 0 if not faults else 1


# The width of print_scores' column of kinds: "lowcontrast (unreadable)".
KIND_COLUMN = 24


# A photo in which a person could not read a screen either: its ruler's
# lines are not there in the photo's pixels (blurred into one by a small
# screen's few pixels a slot, or clipped white by a washed-out projector).
# Measured at the truth's outline: in the band's middle rows, each line's
# column against the column midway to the next line, averaged over the
# band's photo rows; a line is seen when it stands above that by more than
# the noise of such a mean. The lines must be seen in RESOLVED_SLOTS of the
# slots (the bar's and its neighbours' left out). Not for the kinds whose
# lines the outline's perspective does not place: a lens bends them.
RESOLVED_SLOTS = 0.9
UNPLACED_LINES = ("lens",)
BAND_SAMPLES = 40     # rows sampled across the band
BAND_INSET = 0.15     # of the band's height left out at its top and bottom


def ruler_resolved(image, screen):
    """Whether a person could count the ruler's lines of the truth's
    `screen` in `image` (BGR): see RESOLVED_SLOTS."""
    import cv2
    import numpy as np
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    from headless_harness.profiles import Profile
    width, height = (int(v) for v in screen["program"].split("-")[0].split("x"))
    p = Profile(name=screen["program"], width=width, height=height, bits=16, rate=60, slot=width // SLOTS)
    corners = np.float32(screen["corners"])
    to_photo = cv2.getPerspectiveTransform(
        np.float32([[0, 0], [width, 0], [width, height], [0, height]]), corners)
    inset = BAND_INSET * (p.ruler_bottom - p.ruler_top)
    rows = np.linspace(p.ruler_top + inset, p.ruler_bottom - inset, BAND_SAMPLES)
    # Line k lights column x - 1 of its x: its centre is at x - 0.5.
    lines = np.float32(p.ruler_xs[1:-1]) - 0.5

    def sample(columns):
        xs, ys = np.meshgrid(columns, rows)
        points = cv2.perspectiveTransform(np.stack([xs, ys], -1).reshape(-1, 1, 2).astype(np.float32),
                                          to_photo).reshape(xs.shape + (2,))
        values = cv2.remap(image, points[..., 0], points[..., 1], cv2.INTER_LINEAR)
        return values.astype(np.float32).max(axis=2)

    on, between = sample(lines), sample(lines + p.slot / 2.0)
    heights = on.mean(axis=0) - between.mean(axis=0)
    photo_rows = (p.ruler_bottom - p.ruler_top - 2 * inset) * \
        (np.linalg.norm(corners[1] - corners[0]) + np.linalg.norm(corners[2] - corners[3])) / (2 * width)
    noise = np.std(between - between.mean(axis=0), ddof=1) / math.sqrt(max(1.0, photo_rows))
    bar = screen["slot"] if screen.get("slot") is not None else None
    # Line k + 1 of heights[k] is the bar's left edge in slot k + 1.
    seen = [h > noise for k, h in enumerate(heights) if bar is None or abs(k + 1 - bar) > 2]
    return sum(seen) >= RESOLVED_SLOTS * len(seen)


def unreadable_photos(data, items):
    """The files of `items` expected to be read in which some screen's
    ruler is not resolved (ruler_resolved): what a person could not read."""
    import cv2
    found = set()
    for item in items:
        if item.get("expect") != "reading" or item["category"] in UNPLACED_LINES:
            continue
        image = cv2.imread(os.path.join(data, item["file"]))
        if image is not None and not all(ruler_resolved(image, s) for s in item["screens"]):
            found.add(item["file"])
    return found


# The name under which a kind's photos that a person could not read either
# are scored apart (unreadable_photos).
def unreadable_kind(kind):
    return kind + " (unreadable)"


def scores_by_kind(results, apart=frozenset()):
    """Per category of the results (whatever categories the truth has):
    files, read (an ok reading), right, wrong, and the refusals counted by
    their reason. The files in `apart` are scored under their
    unreadable_kind."""
    kinds = {}
    for item, entry, verdict, _ in results:
        name = unreadable_kind(item["category"]) if item.get("file") in apart else item["category"]
        k = kinds.setdefault(name, {"files": 0, "read": 0, "right": 0, "wrong": 0, "refused": {}})
        k["files"] += 1
        reading = screens_of(entry) or {}
        if reading.get("status") == "ok":
            k["read"] += 1
        else:
            why = reading.get("reason") or (FILE_ERROR if entry.get("error") else
                                            reading.get("status") or "no reason")
            k["refused"][why] = k["refused"].get(why, 0) + 1
        k["right"] += verdict == "right"
        k["wrong"] += verdict == "wrong"
    return kinds


def print_scores(results, say=print, apart=frozenset()):
    """The table of scores_by_kind, one line a kind."""
    kinds = scores_by_kind(results, apart)
    say(f"  {'kind':{KIND_COLUMN}s} {'files':>5s} {'read':>5s} {'right':>5s} {'wrong':>5s}  "
        "refused, by reason")
    for name in sorted(kinds):
        k = kinds[name]
        refused = ", ".join(f"{n} {why}" for why, n in sorted(k["refused"].items(),
                                                               key=lambda x: (-x[1], x[0])))
        say(f"  {name:{KIND_COLUMN}s} {k['files']:5d} {k['read']:5d} {k['right']:5d} {k['wrong']:5d}  "
            f"{refused or '-'}")
    return kinds


def evaluate_photos(reader, data, items, jobs=2):
    """Reads the photos of `items` and judges each one. Returns a list of
    (item, entry, verdict, detail)."""
    paths = [os.path.join(data, it["file"]) for it in items]
    entries = read_batches(reader, paths, jobs=jobs)
    return [(it, entries[p], *judge_file(it, entries[p])) for it, p in zip(items, paths)]


def video_lags_possible(row):
    _, refs, projs = row
    return leading_lags({(r - p) % SLOTS for r in refs for p in projs})


def evaluate_video(reader, data, item, taskset=None, options=()):
    """Reads one video: (entry, mean, wrong readings, used, frames)."""
    path = os.path.join(data, item["file"])
    run = run_reader(reader, ["--json", *options, path], taskset=taskset)
    check_document(run)
    entry = run.file(path)
    return (entry, *judge_video(item, entry))


def judge_video(item, entry):
    """A video's readings against its truth: (mean, wrong readings, used,
    frames)."""
    by_frame = {row[0]: row for row in item["per_frame"]}
    wrong = []
    for r in entry.get("readings", []):
        if r.get("status") == "ok":
            row = by_frame.get(r.get("frame"))
            if row is None or r.get("lag_frames") not in video_lags_possible(row):
                wrong.append((r.get("frame"), r.get("lag_frames"), row))
    mean = (entry.get("summary") or {}).get("lag_frames_mean")
    return mean, wrong, (entry.get("summary") or {}).get("used"), len(entry.get("readings", []))


# ---------------------------------------------------------------- checks

def load(data):
    with open(os.path.join(data, "truth.json")) as f:
        return json.load(f)["items"]


def report(results, label):
    counts = {}
    for _, _, verdict, _ in results:
        counts[verdict] = counts.get(verdict, 0) + 1
    print(f"{label}: {len(results)} photos: " +
          ", ".join(f"{counts.get(v, 0)} {v}" for v in ("right", "missed", "wrong")) +
          (f", {counts['outline']} read right with an outline off" if counts.get("outline") else ""))
    for item, _, verdict, detail in results:
        if verdict != "right":
            print(f"  {verdict}: {item['file']}: {detail}")
    return counts


def check_clean(reader, data, items, jobs):
    """Clean photos, the far ones (each screen 15 to 20 % of the width)
    and the close ones (the status lines legible) among them."""
    chosen = [i for i in items if i["category"] in ("clean", "far", "close")]
    results = evaluate_photos(reader, data, chosen, jobs)
    counts = report(results, "clean photos (%d far, %d close)" % (
        sum(i["category"] == "far" for i in chosen), sum(i["category"] == "close" for i in chosen)))
    right = counts.get("right", 0)
    faults = []
    if counts.get("wrong"):
        faults.append(f"{counts['wrong']} clean photos read wrong")
    if counts.get("outline"):
        faults.append(f"{counts['outline']} clean photos with a screen's corners off by more "
                      f"than 3 % of its diagonal")
    if right < math.ceil(CLEAN_GOAL * len(results)):
        faults.append(f"{right} of {len(results)} read exactly, fewer than {CLEAN_GOAL:.0%}")
    return faults


# The JSON reason that goes with each of truth.json's reasons.
REASONS = {"one screen": "one_screen", "three screens": "more_than_two_screens",
           "no screen": "no_screen"}


def reason_faults(results, want):
    """The readings whose JSON reason is not want(item, reading)."""
    faults = []
    for item, entry, _, _ in results:
        reading = screens_of(entry)
        if reading is None:
            continue
        expected = want(item, reading)
        if reading.get("reason") != expected:
            faults.append(f"{item['file']}: status {reading.get('status')!r} with reason "
                          f"{reading.get('reason')!r}, not {expected!r}")
    return faults


def check_change(reader, data, items, jobs):
    results = evaluate_photos(reader, data, [i for i in items if i["category"] == "change"],
                              jobs)
    counts = report(results, "frame-change photos")
    faults = [f"{n} frame-change photos {v}" for v, n in counts.items() if v != "right" and n]
    return faults + reason_faults(results, lambda _, r: {"ok": None, "frame change": "frame_change"}
                                  .get(r.get("status"), r.get("reason") or "a reason"))


def check_refused(reader, data, items, jobs):
    chosen = [i for i in items if i["expect"] == "refused"]
    results = evaluate_photos(reader, data, chosen, jobs)
    counts = report(results, "photos without two screens")
    faults = [f"{n} photos without two screens {v}" for v, n in counts.items()
              if v != "right" and n]
    faults += reason_faults(results, lambda item, _: REASONS[item["reason"]])
    # Given on their own, they leave nothing to use: status 1.
    run = run_reader(reader, ["--json", *[os.path.join(data, i["file"]) for i in chosen]])
    check_document(run)
    if run.status != 1:
        faults.append(f"exit status {run.status} for photos without a reading, not 1")
    return faults


def check_broken(reader, data, items, jobs):
    """The broken files amid good photos: each broken one has an error
    (also on standard error, naming it), the good ones are read just as
    they are on their own, and the status is 0."""
    broken = [i for i in items if i["expect"] == "error"]
    good = [i for i in items if i["category"] == "clean"][:2]
    mixed = [good[0], *broken[:len(broken) // 2], good[1], *broken[len(broken) // 2:]]
    paths = [os.path.join(data, i["file"]) for i in mixed]
    run = run_reader(reader, ["--json", *paths])
    check_document(run)
    alone = read_batches(reader, [os.path.join(data, i["file"]) for i in good], jobs=1)
    faults = []
    results = []
    for item, path in zip(mixed, paths):
        entry = run.file(path)
        if item["expect"] == "error":
            verdict, detail = judge_photo(item, entry)
            if os.path.basename(path) not in run.stderr:
                faults.append(f"{item['file']}: not named on standard error")
        else:
            def gist(e):
                return [(r.get("status"), r.get("lag_frames"),
                         [x.get("slot") for x in r.get("screens", [])])
                        for r in e.get("readings", [])], e.get("error")
            same = gist(entry) == gist(alone[path])
            verdict = "right" if same else "wrong"
            detail = "" if same else f"{gist(entry)} among broken files, {gist(alone[path])} alone"
        results.append((item, entry, verdict, detail))
    counts = report(results, "broken files among two good photos")
    faults += [f"{n} files {v}" for v, n in counts.items() if v != "right" and n]
    used = sum(1 for r in alone.values() for x in r.get("readings", []) if x.get("status") == "ok")
    if run.status != (0 if used else 1):
        faults.append(f"exit status {run.status} with {used} readings used, not {0 if used else 1}")
    print("  messages:\n    " + "\n    ".join(
        f"{os.path.basename(r[0]['file'])}: {r[1].get('error')}" for r in results
        if r[0]["expect"] == "error"))
    return faults


def usage_faults(shown, status, run):
    """A usage error (status 2) says what is wrong and gives the usage on
    standard error, and leaves standard output empty, even with --json: a
    script reading the JSON gets nothing rather than a usage text."""
    if status != 2:
        return []
    faults = []
    if run.stdout.strip():
        faults.append(f"{shown}: a usage error printed {run.stdout.strip()[:80]!r} on standard "
                      f"output")
    if "Usage:" not in run.stderr:
        faults.append(f"{shown}: a usage error without the usage on standard error")
    return faults


def check_exit(reader, data, items, jobs):
    """Exit statuses and where the messages go, as a table; an --annotate
    directory that cannot be made (under a regular file), or an annotation
    that cannot be written (a directory in its place), is status 3, with the
    readings printed all the same."""
    photo = os.path.join(data, next(i for i in items if i["category"] == "clean")["file"])
    work = tempfile.mkdtemp(prefix="quorvane-exit-")
    blocked = os.path.join(work, "a-file", "annotations")
    with open(os.path.join(work, "a-file"), "w") as f:
        f.write("a regular file, not a directory\n")
    taken = os.path.join(work, "taken")
    os.makedirs(os.path.join(taken, os.path.splitext(os.path.basename(photo))[0] + "-read.jpg"))
    none = os.path.join(data, next(i for i in items if i["category"] in ("none", "one"))["file"])
    missing = os.path.join(data, "broken", "missing.jpg")
    cases = [
        # (arguments, status, standard output must be JSON, stderr must say something)
        (["--json", photo], 0, True, False),
        (["--json", photo, missing], 0, True, True),
        (["--json", none], 1, True, False),
        (["--json", missing], 1, True, True),
        ([photo], 0, False, False),
        ([], 2, False, True),
        (["--json"], 2, False, True),
        (["--no-such-option", photo], 2, False, True),
        (["--reference", "middle", photo], 2, False, True),
        (["--reference"], 2, False, True),
        (["--refresh", "zero", photo], 2, False, True),
        (["--refresh", "-60", photo], 2, False, True),
        (["--annotate"], 2, False, True),
        (["--json", "--annotate", blocked, photo], 3, True, True),
        (["--json", "--annotate", taken, photo], 3, True, True),
        (["--help"], 0, False, False),
        (["--version"], 0, False, False),
    ]
    faults = []
    for args, status, is_json, says in cases:
        run = run_reader(reader, args)
        shown = " ".join(os.path.basename(a) for a in args) or "(no arguments)"
        line = f"  {shown}: status {run.status}"
        if run.status != status:
            faults.append(f"{shown}: exit status {run.status}, not {status}")
        if is_json:
            try:
                check_document(run)
            except Failure as e:
                faults.append(str(e))
        if says and not run.stderr.strip():
            faults.append(f"{shown}: nothing on standard error")
        faults += usage_faults(shown, status, run)
        print(line + (f"; stderr: {run.stderr.strip().splitlines()[0]}"
                      if run.stderr.strip() else ""))
        if status == 3 and run.stdout.strip():
            said = run.file(photo).get("readings") or [{}]
            why = "Not a directory" if blocked in args else "cannot write the annotation"
            if said[0].get("status") != "ok" or why not in run.stderr:
                faults.append(f"{shown}: reading {said[0].get('status')!r}, stderr "
                              f"{run.stderr.strip()!r}: not the photo's reading and why")
    shutil.rmtree(work, ignore_errors=True)
    run = run_reader(reader, ["--help"])
    if "--reference" not in run.stdout:
        faults.append("--help does not describe --reference on standard output")
    run = run_reader(reader, ["--version"])
    if not re.search(r"\d+\.\d+", run.stdout):
        faults.append(f"--version prints no version: {run.stdout!r}")
    return faults


def check_kinds(reader, data, items, jobs):
    """The kind comes from the content: a photo named .mp4 is a photo, a
    video named .jpg a video, and both are read; and a directory is read as
    the photos and videos in it (check_directory)."""
    photo_item = next(i for i in items if i["category"] == "clean")
    video_item = min((i for i in items if i["kind"] == "video"), key=lambda i: i["frames"])
    work = tempfile.mkdtemp(prefix="quorvane-kinds-")
    try:
        photo = os.path.join(work, "photo-named.mp4")
        video = os.path.join(work, "video-named.jpg")
        shutil.copy(os.path.join(data, photo_item["file"]), photo)
        shutil.copy(os.path.join(data, video_item["file"]), video)
        run = run_reader(reader, ["--json", photo, video])
        check_document(run)
        faults = []
        p, v = run.file(photo), run.file(video)
        if p.get("kind") != "photo":
            faults.append(f"a JPEG named .mp4 is of kind {p.get('kind')!r}, error {p.get('error')!r}")
        elif judge_photo(photo_item, p)[0] != "right":
            faults.append(f"a JPEG named .mp4: {judge_photo(photo_item, p)[1]}")
        if v.get("kind") != "video":
            faults.append(f"a video named .jpg is of kind {v.get('kind')!r}, error {v.get('error')!r}")
        elif len(v.get("readings", [])) < 0.9 * video_item["frames"]:
            faults.append(f"a video named .jpg: {len(v.get('readings', []))} readings of "
                          f"{video_item['frames']} frames")
        print(f"kinds: photo.mp4 -> {p.get('kind')}, video.jpg -> {v.get('kind')}")
        return faults + check_directory(reader)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_directory(reader):
    """A directory stands for the photos and videos directly in it: two of
    the checked-in sample photos and a text beside them are read as the two
    photos, in the order of their names and named dir/name, with status 0;
    an empty directory is refused with a message of its own and status 1."""
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample")
    truth = {i["file"]: i for i in load(sample)}
    chosen = sorted(f for f, i in truth.items() if i["category"] == "clean")[:2]
    work = tempfile.mkdtemp(prefix="quorvane-directory-")
    try:
        photos, empty = os.path.join(work, "photos"), os.path.join(work, "empty")
        os.mkdir(photos)
        os.mkdir(empty)
        # Named against the order they are copied in.
        names = {"b-first.jpg": chosen[0], "a-second.jpg": chosen[1]}
        for name, source in names.items():
            shutil.copy(os.path.join(sample, source), os.path.join(photos, name))
        with open(os.path.join(photos, "notes.txt"), "w") as f:
            f.write("not a picture\n")
        faults = []
        run = run_reader(reader, ["--json", photos])
        check_document(run)
        listed = [f.get("file") for f in run.doc()["files"]]
        want = [os.path.join(photos, n) for n in sorted(names)]
        print(f"directory: {[os.path.relpath(p, work) for p in listed]}, status {run.status}")
        if listed != want:
            faults.append(f"a directory of two photos and a text: read {listed}, not {want}")
        else:
            for name, source in names.items():
                verdict, detail = judge_photo(truth[source], run.file(os.path.join(photos, name)))
                if verdict != "right":
                    faults.append(f"{name} (a copy of {source}) in a directory: {verdict}: {detail}")
        if run.status != 0:
            faults.append(f"a directory of two photos: exit status {run.status}, not 0")
        run = run_reader(reader, ["--json", empty])
        check_document(run)
        entry = run.file(empty)
        print(f"empty directory: status {run.status}, error {entry.get('error')!r}")
        if run.status != 1 or not re.search(r"empty|director", entry.get("error") or "") or \
                empty not in run.stderr:
            faults.append(f"an empty directory: status {run.status}, error {entry.get('error')!r}, "
                          f"stderr {run.stderr.strip()!r}; not 1 and a message naming it as such")
        return faults
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_option_lists(reader):
    """The options are listed in three places beside the parser: the usage
    line, --help and the manual page's SYNOPSIS and OPTIONS. All three name
    the same options, the parser takes each of them, and --help and the
    page give the same size for the --annotate pictures."""
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                        "quorvane-read.1")
    with open(page) as f:
        man = f.read()
    sections = dict(re.findall(r"^\.SH (\w+)\n(.*?)(?=^\.SH |\Z)", man, re.M | re.S))
    helped = run_reader(reader, ["--help"]).stdout
    usage = helped.partition("\n\n")[0]

    def named(text):
        return set(re.findall(r"(?<![\w-])--?[a-z][a-z-]*", text))

    # The page writes an option's dashes as \- (a plain - is a hyphen, as in
    # name-read.jpg).
    man_options = {o.replace("\\-", "-") for o in re.findall(
        r"(?<![A-Za-z\\])(?:\\-){1,2}[a-z](?:[a-z]|\\-)*",
        sections.get("SYNOPSIS", "") + sections.get("OPTIONS", ""))}
    lists = {"the usage line": named(usage), "--help": named(helped),
             "the manual page": man_options}
    print("options: " + "; ".join(f"{k}: {' '.join(sorted(v))}" for k, v in lists.items()))
    faults = [f"{where} names {sorted(found ^ lists['--help'])} unlike --help"
              for where, found in lists.items() if found != lists["--help"]]
    for option in sorted(lists["--help"]) + ["--no-such-option"]:
        unknown = "unknown option" in run_reader(reader, [option]).stderr
        if unknown != (option == "--no-such-option"):
            faults.append(f"{option}: the parser {'refuses' if unknown else 'takes'} it as "
                          f"{'unknown' if unknown else 'an option'}")
    sizes = [set(re.findall(r"(\d+)\s+pixels", text)) for text in
             (helped.partition("\n  --annotate")[2].partition("\n  -")[0],
              sections.get("OPTIONS", "").partition("annotate")[2].partition(".TP")[0])]
    if not sizes[0] or sizes[0] != sizes[1]:
        faults.append(f"the --annotate pictures' size: {sizes[0]} pixels in --help, "
                      f"{sizes[1]} in the manual page")
    return faults


def check_options(reader, data, items, jobs):
    """--reference names a screen: naming the leading one changes nothing,
    naming the other turns the lag into 60 - lag; --refresh sets the
    milliseconds of the readings without a legible settings line; the summary adds up the readings; the lists of the
    options agree (check_option_lists). (Judged against the
    reader's own default readings: whether those are right is for the
    other checks.)"""
    faults = []
    cases = [i for i in items if i["category"] == "clean" and i["lag_frames"] != 0][:8]
    paths = [os.path.join(data, i["file"]) for i in cases]
    default = read_batches(reader, paths, jobs=jobs)
    lags = []
    for item, path in zip(cases, paths):
        reading = screens_of(default[path])
        if not reading or reading.get("status") != "ok":
            continue
        lag = reading["lag_frames"]
        lags.append(lag)
        roles = [s["role"] for s in item["screens"]]
        sides = ("left", "right") if item["arrangement"] == "row" else ("top", "bottom")
        for side, want in ((sides[roles.index("reference")], lag),
                           (sides[roles.index("projector")], (-lag) % SLOTS)):
            run = run_reader(reader, ["--json", "--reference", side, path])
            check_document(run)
            r = screens_of(run.file(path))
            got = r.get("lag_frames") if r else None
            print(f"  {os.path.basename(path)} --reference {side}: lag {got} (by default {lag})")
            if got != want:
                faults.append(f"{item['file']} --reference {side}: lag {got}, not {want}")
    faults += check_option_lists(reader)
    if len(lags) < 2:
        return faults + [f"only {len(lags)} of {len(cases)} clean photos read: nothing to check"]
    used_paths = [p for p in paths if (screens_of(default[p]) or {}).get("status") == "ok"]
    mean = sum(lags) / len(lags)
    for hz in (60, 50):
        run = run_reader(reader, ["--json", "--refresh", str(hz), *used_paths])
        doc = check_document(run)
        s = doc["summary"]
        print(f"  --refresh {hz}: summary {json.dumps(s)[:160]} ...")
        if s.get("used") != len(lags) or s.get("discarded") != 0:
            faults.append(f"--refresh {hz}: used {s.get('used')}, discarded {s.get('discarded')}, "
                          f"not {len(lags)} and 0")
        # --refresh counts where no settings line is legible.
        readings = [screens_of(run.file(p)) or {} for p in used_paths]
        for p, r in zip(used_paths, readings):
            if r.get("refresh_from") == "--refresh" and r.get("refresh_hz") != hz:
                faults.append(f"--refresh {hz}: {os.path.basename(p)} at {r.get('refresh_hz')} Hz")
        want_ms = sum(r.get("lag_frames", 0) * 1000.0 / (r.get("refresh_hz") or hz)
                      for r in readings) / len(readings)
        if not (is_number(s.get("lag_frames_mean")) and abs(s["lag_frames_mean"] - mean) < 1e-3):
            faults.append(f"--refresh {hz}: mean {s.get('lag_frames_mean')}, not {mean}")
        elif not (is_number(s.get("lag_ms_mean")) and abs(s["lag_ms_mean"] - want_ms) < 0.01):
            faults.append(f"--refresh {hz}: lag_ms_mean {s.get('lag_ms_mean')}, not {want_ms:.3f}")
    return faults


def rolling_shutter(item):
    """A video taken with a rolling shutter (judged by check_shutter)."""
    return item["kind"] == "video" and item.get("readout_ms", 0) > 0


def true_lag(item):
    """A video's true lag at the screens' middle, where it is read."""
    return item.get("lag_middle_frames", item["lag_frames"])


def check_video(reader, data, items, jobs):
    faults = []
    for item in [i for i in items if i["kind"] == "video" and not rolling_shutter(i)]:
        entry, mean, wrong, used, count = evaluate_video(reader, data, item)
        error = None if mean is None else mean - true_lag(item)
        print(f"{item['file']}: {item['fps']} fps, drift {item['drift']:+.3%}: {count} readings "
              f"of {item['frames']} frames, {used} used, mean lag {mean} "
              f"(truth {true_lag(item)}, off by {error if error is None else round(error, 3)}; "
              f"reading every frame at the band's middle gives {item.get('ideal_mean_lag')}), "
              f"{len(wrong)} wrong")
        for w in wrong[:5]:
            print(f"  frame {w[0]}: lag {w[1]}, truth slots {w[2]}")
        if entry.get("kind") != "video" or entry.get("error"):
            faults.append(f"{item['file']}: kind {entry.get('kind')!r}, error {entry.get('error')!r}")
            continue
        if count < 0.98 * item["frames"] or count > item["frames"]:
            faults.append(f"{item['file']}: {count} readings for {item['frames']} frames")
        if len(wrong) > 0.01 * item["frames"]:
            faults.append(f"{item['file']}: {len(wrong)} frames read wrong")
        if item["locked"]:
            continue  # what a locked clock does is measured, not judged (docs)
        if error is None or abs(error) > VIDEO_GOAL:
            faults.append(f"{item['file']}: mean lag {mean}, truth {true_lag(item)} "
                          f"(within {VIDEO_GOAL} needed)")
    return faults


# The reader's correction, averaged over a video's readings, may lie this
# many frames from the truth's: the truth times each screen at its middle
# column, the reader at its bar's.
SHUTTER_TOLERANCE = 0.03


def check_shutter(reader, data, items, jobs):
    """Videos with a rolling shutter, the screens one above the other: with
    --readout, the mean lag is the true one and the correction the truth's;
    without, the mean is off (the fixture shows the fault) and the possible
    error reported holds the truth."""
    faults = []
    shutter_items = [i for i in items if rolling_shutter(i)]
    if not shutter_items:
        return ["no video with a rolling shutter in the set"]
    for item in shutter_items:
        lag, want = true_lag(item), item["shutter_correction_frames"]
        entry, mean, _, used, _ = evaluate_video(reader, data, item,
                                                 options=["--readout", str(item["readout_ms"])])
        corrections = [r["shutter"]["correction_frames"] for r in entry.get("readings", [])
                       if r.get("lag_frames") is not None and r.get("shutter")]
        got = sum(corrections) / len(corrections) if corrections else None
        plain, plain_mean, _, _, _ = evaluate_video(reader, data, item)
        low, high = (plain.get("summary") or {}).get("shutter_possible_error_frames") or [None, None]
        print(f"{item['file']}: {item['fps']} fps, readout {item['readout_ms']} ms: mean lag "
              f"{plain_mean} without --readout (possible error {low} to {high}), {mean} with it "
              f"(truth {lag}); correction {got if got is None else round(got, 4)} (truth {want})")
        if mean is None or abs(mean - lag) > VIDEO_GOAL:
            faults.append(f"{item['file']}: mean lag {mean} with --readout, truth {lag} "
                          f"(within {VIDEO_GOAL} needed)")
        if got is None or abs(got - want) > SHUTTER_TOLERANCE:
            faults.append(f"{item['file']}: correction {got}, truth {want}")
        # Without --readout, the reader estimates it from the video's tears
        # and corrects with it: the estimate holds the truth, the mean and
        # its interval too.
        estimate = plain.get("readout_estimate") or {}
        print(f"  without --readout: readout estimated {estimate.get('readout_ms')} ms "
              f"+- {estimate.get('uncertainty_ms')} (truth {item['readout_ms']}), interval "
              f"{(plain.get('summary') or {}).get('lag_frames_ci95')}")
        faults += judge_timing(item, plain, lag)
    return faults


# The lag at the top, middle and bottom of a 240 fps video, each within
# this many frames of the truth.
HEIGHTS_GOAL = 0.05
# The heights judged: videos at this frame rate whose clock drifts (a
# locked clock's phase is measured, not judged: docs/camera-clock.md).
HEIGHTS_FPS = 240


def heights_truth(item, rows):
    """The true lag at each of the reader's heights (`rows`: shares of the
    screen's height from its top), against the reference at its middle:
    the projector's scan-out reaches a height that share of its scan's
    time after its top row, the reference's middle half of its own."""
    active = {role: d["active"] for role, d in item["displays"].items()}
    return [item["lag_frames"] + active["projector"] * h - active["reference"] * 0.5 for h in rows]


def heights_judged(items):
    return [i for i in items if i["kind"] == "video" and i["fps"] == HEIGHTS_FPS and "displays" in i
            and not i["locked"]]


def projector_kind(item):
    """What the reader must call the projector: "scanning" or "whole-frame"."""
    return "whole-frame" if item["displays"]["projector"]["kind"] == "whole" else "scanning"


def evaluate_heights(reader, data, item):
    """Reads a video (with --readout when it has a rolling shutter): its
    summary's heights, the truth at their rows, and the display kind the
    truth says."""
    options = ["--readout", str(item["readout_ms"])] if rolling_shutter(item) else []
    entry = evaluate_video(reader, data, item, options=options)[0]
    heights = (entry.get("summary") or {}).get("heights")
    truth = heights_truth(item, heights["rows"]) if heights else None
    return heights, truth, projector_kind(item)


def check_heights(reader, data, items, jobs):
    """The lag at the top, middle and bottom of 240 fps videos of a
    scanning and of a whole-frame projector: each within HEIGHTS_GOAL of
    the truth, and the projector's kind named."""
    faults = []
    judged = heights_judged(items)
    kinds = {projector_kind(i) for i in judged}
    if kinds != {"scanning", "whole-frame"}:
        faults.append(f"the set lacks a {HEIGHTS_FPS} fps video of each kind of projector: "
                      f"it has {sorted(kinds)}")
    for item in judged:
        heights, truth, kind = evaluate_heights(reader, data, item)
        if heights is None:
            faults.append(f"{item['file']}: no lag at the top, middle and bottom")
            continue
        got = heights["lag_frames_mean"]
        print(f"{item['file']}: top, middle, bottom {got} (truth "
              f"{[round(t, 3) for t in truth]}); {heights['display']}, scan {heights['scan_frames']} "
              f"(truth {kind}); {heights['used']} readings, {heights['beyond_band']} screen heights "
              f"beyond the band")
        for name, g, t in zip(("top", "middle", "bottom"), got, truth):
            if abs(g - t) > HEIGHTS_GOAL:
                faults.append(f"{item['file']}: lag at the {name} {g}, truth {t:.3f} "
                              f"(within {HEIGHTS_GOAL} needed)")
        if heights["display"] != kind:
            faults.append(f"{item['file']}: the projector is {kind}, read as {heights['display']}")
    return faults


# A video's mean lag, with the readout estimated from its tears, lies this
# close to the truth at 120 and 240 fps (issue 17's goal for each video is
# 0.1, for the mean absolute error of a kind 0.05); an estimate within
# this many of its standard errors of the truth (and this many ms, for
# what the scan's spread adds).
TIMING_GOAL = 0.05
ESTIMATE_ERRORS = 3.0
ESTIMATE_MS = 0.5


def camera_at_refresh(item):
    """Whether the camera's frame interval is a whole number of the
    program's refresh periods: its tears stand (nearly) still."""
    periods = item.get("refresh_hz", 60) / item["fps"]
    return abs(periods - round(periods)) < 1e-9 and periods >= 1


def judge_timing(item, entry, lag):
    """A video read without --readout: its estimate of the readout, its
    mean lag and interval against the truth; the faults."""
    faults = []
    estimate = entry.get("readout_estimate")
    summary = entry.get("summary") or {}
    mean, ci = summary.get("lag_frames_mean"), summary.get("lag_frames_ci95")
    if not estimate and camera_at_refresh(item):
        # Its tears stand still and tell no readout: the interval must
        # reach over what the shutter may have taken, a possible error said.
        if not summary.get("shutter_possible_error_frames"):
            faults.append(f"{item['file']}: neither a readout estimated nor a possible error said")
        if not ci or not ci[0] <= lag <= ci[1]:
            faults.append(f"{item['file']}: no readout estimated, and the interval {ci} does not "
                          f"hold the true lag {lag}")
        return faults
    if not estimate:
        return [f"{item['file']}: no readout estimated from its tears (or its heights)"]
    off = abs(estimate["readout_ms"] - item["readout_ms"])
    if off > ESTIMATE_ERRORS * estimate["uncertainty_ms"] + ESTIMATE_MS:
        faults.append(f"{item['file']}: readout estimated {estimate['readout_ms']} ms "
                      f"+- {estimate['uncertainty_ms']}, truth {item['readout_ms']}")
    if mean is None or abs(mean - lag) > TIMING_GOAL:
        faults.append(f"{item['file']}: mean lag {mean} with the readout estimated, truth {lag} "
                      f"(within {TIMING_GOAL} needed)")
    if not ci or not ci[0] <= lag <= ci[1]:
        faults.append(f"{item['file']}: the interval {ci} does not hold the true lag {lag}")
    return faults


def evaluate_timing(reader, data, item):
    """Reads a video of the timing set as a user who knows the refresh
    would (--refresh; --readout where its kind gives it): a dict of its
    error, interval and readout estimate against the truth."""
    options = ["--refresh", str(item.get("refresh_hz", 60))]
    if item.get("readout_given"):
        options += ["--readout", str(item["readout_ms"])]
    entry, mean, _, used, count = evaluate_video(reader, data, item, options=options)
    truth = item.get("lag_middle_frames", item["lag_frames"])
    summary = entry.get("summary") or {}
    ci = summary.get("lag_frames_ci95")
    return dict(item=item, truth=truth, mean=mean, error=None if mean is None else mean - truth,
                ci=ci, covered=bool(ci) and ci[0] <= truth <= ci[1], used=used, count=count,
                estimate=entry.get("readout_estimate"),
                possible=summary.get("shutter_possible_error_frames"))


def print_timing(results, say):
    """The timing set's figures: each video, then per kind the mean
    absolute error, the largest, and how many intervals hold the truth."""
    kinds = {}
    for r in results:
        item, est = r["item"], r["estimate"]
        kinds.setdefault(item.get("timing_kind") or item["file"], []).append(r)
        error = "-" if r["error"] is None else f"{r['error']:+.3f}"
        ci = "-" if not r["ci"] else f"{r['ci'][0] - r['truth']:+.3f} to {r['ci'][1] - r['truth']:+.3f}"
        readout = ("given" if item.get("readout_given") else
                   f"estimated {est['readout_ms']:.2f} +- {est['uncertainty_ms']:.2f} ms" if est
                   else f"not estimated, possible error {r['possible']}")
        say(f"    {os.path.basename(item['file']):20s} {item['program']:16s} true {r['truth']:.2f}: "
            f"off {error}, interval {ci} {'holds it' if r['covered'] else 'MISSES'}; readout "
            f"{item['readout_ms']} ms {readout}; {r['used']} of {r['count']} frames used")
    covered = 0
    for kind, rows in kinds.items():
        errors = [abs(r["error"]) for r in rows if r["error"] is not None]
        covered += sum(r["covered"] for r in rows)
        mae = f"{sum(errors) / len(errors):.3f}" if errors else "-"
        worst = f"{max(errors):.3f}" if errors else "-"
        say(f"  {kind:12s} {len(rows)} videos: mean absolute error {mae}, largest {worst}, "
            f"interval holds the truth {sum(r['covered'] for r in rows)}/{len(rows)}"
            + ("" if len(errors) == len(rows) else f", {len(rows) - len(errors)} without a mean"))
    say(f"  intervals holding the truth: {covered}/{len(results)} (goal 90 to 98 %)")


def check_annotate(reader, data, items, jobs):
    """--annotate DIR: a JPEG for each photo and a PNG for each video, real
    pictures, and the JSON on standard output as without it."""
    photo_item = next(i for i in items if i["category"] == "clean")
    video_item = min((i for i in items if i["kind"] == "video"), key=lambda i: i["frames"])
    photo = os.path.join(data, photo_item["file"])
    video = os.path.join(data, video_item["file"])
    work = tempfile.mkdtemp(prefix="quorvane-annotate-")
    try:
        run = run_reader(reader, ["--json", "--annotate", work, photo, video])
        check_document(run)
        plain = run_reader(reader, ["--json", photo, video])
        faults = []
        for path in (photo, video):
            a, b = run.file(path), plain.file(path)
            if [r.get("lag_frames") for r in a.get("readings", [])] != \
                    [r.get("lag_frames") for r in b.get("readings", [])]:
                faults.append(f"{os.path.basename(path)}: other readings with --annotate")
        made = sorted(os.listdir(work))
        print(f"annotate: {made}")
        kinds = {}
        for name in made:
            with open(os.path.join(work, name), "rb") as f:
                head = f.read(8)
            kind = "jpeg" if head[:3] == b"\xff\xd8\xff" else \
                "png" if head == b"\x89PNG\r\n\x1a\n" else "other"
            kinds.setdefault(kind, []).append(name)
            if os.path.getsize(os.path.join(work, name)) < 1000:
                faults.append(f"--annotate wrote a tiny {name}")
        if len(kinds.get("jpeg", [])) != 1:
            faults.append(f"--annotate: {len(kinds.get('jpeg', []))} JPEG files for one photo")
        if not kinds.get("png"):
            faults.append("--annotate: no PNG for the video")
        return faults
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_debug(reader, data, items, jobs):
    """--debug DIR: for a refused photo and a read one, NAME-debug.jpg (a
    JPEG) and NAME-debug.json, whose reason is the reading's (the refused
    one's that of truth.json) and whose candidates include the screens read;
    a directory that cannot be made is exit status 3, the readings printed
    all the same."""
    refused = next(i for i in items if i.get("expect") == "refused" and
                   REASONS[i["reason"]] not in (None, "no_screen"))
    clean = next(i for i in items if i["category"] == "clean")
    paths = [os.path.join(data, i["file"]) for i in (refused, clean)]
    work = tempfile.mkdtemp(prefix="quorvane-debug-")
    faults = []
    try:
        run = run_reader(reader, ["--json", "--debug", work, *paths])
        check_document(run)
        print(f"debug: {sorted(os.listdir(work))}")
        for item, path in zip((refused, clean), paths):
            stem = os.path.join(work, os.path.splitext(os.path.basename(path))[0] + "-debug")
            reading = screens_of(run.file(path)) or {}
            want = REASONS[item["reason"]] if item is refused else None
            if reading.get("reason") != want:
                faults.append(f"{item['file']}: reason {reading.get('reason')!r}, not {want!r}: "
                              "nothing to compare the debug list with")
            try:
                with open(stem + ".jpg", "rb") as f:
                    if f.read(3) != b"\xff\xd8\xff":
                        faults.append(f"{stem}.jpg is not a JPEG")
                with open(stem + ".json") as f:
                    listed = json.load(f)
            except (OSError, ValueError) as e:
                faults.append(f"--debug for {item['file']}: {e}")
                continue
            kept = [c for c in listed.get("candidates", []) if c.get("kept")]
            print(f"  {os.path.basename(stem)}.json: reason {listed.get('reason')!r}, "
                  f"{len(listed.get('candidates', []))} candidates, {len(kept)} kept")
            if listed.get("reason") != want:
                faults.append(f"{stem}.json: reason {listed.get('reason')!r}, not {want!r}")
            if len(kept) != len(reading.get("screens", [])) or \
                    any(c.get("reason") != want for c in kept):
                faults.append(f"{stem}.json: kept {kept}, unlike the reading's screens "
                              f"with reason {want!r}")
        blocked = os.path.join(work, "a-file")
        with open(blocked, "w"):
            pass
        run = run_reader(reader, ["--json", "--debug", os.path.join(blocked, "sub"), paths[1]])
        if run.status != 3 or screens_of(run.file(paths[1])) is None:
            faults.append(f"--debug into a directory that cannot be made: exit status "
                          f"{run.status}, not 3 with the readings printed")
        return faults
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The kinds of photo as phones store them (generate.py's FORMAT_COUNTS).
FORMAT_KINDS = ("turned", "heic", "motion", "mirrored")


def check_formats(reader, data, items, jobs):
    """Photos stored sideways or upside down (no orientation tag, a wrong
    one, a right one, or mirrored under a mirroring one), HEIC (with and without its own turn) and motion
    photos: each read right, at the right turn, with its motion video read
    as a video or a note that it could not be; a HEIC cut short an error
    that names HEIF. Prints the scores per kind."""
    chosen = [i for i in items if i["category"] in FORMAT_KINDS]
    if not chosen:
        return ["no photo of the kinds " + ", ".join(FORMAT_KINDS) + " in the set"]
    results = evaluate_photos(reader, data, chosen, jobs)
    report(results, "photos stored as phones store them")
    print_scores(results)
    faults = [f"{item['file']}: {verdict}: {detail}" for item, _, verdict, detail in results
              if verdict != "right"]
    missing = sorted(set(FORMAT_KINDS) - {i["category"] for i in chosen})
    faults += [f"no {kind} photo in the set" for kind in missing]
    heic = [i for i in items if i["file"].endswith(".heic") and i["expect"] == "error"]
    if heic:
        entries = read_batches(reader, [os.path.join(data, i["file"]) for i in heic], jobs=1)
        for item in heic:
            error = entries[os.path.join(data, item["file"])].get("error") or ""
            print(f"  {item['file']}: {error}")
            if "HEIF" not in error:
                faults.append(f"{item['file']}: error {error!r} does not name HEIF")
    return faults


# The share of the screens whose status lines the generator made legible
# that the reader must read: their program (so their refresh) and their
# frame rate.
STATUS_GOAL = 0.99
# A frame rate this far off the refresh, as a fraction, is warned of.
FPS_TOLERANCE = 0.01
# A lag of this many frames or more is near half the wrap.
NEAR_HALF_WRAP = 25
# What a program's frame-rate line shows in its first second, before its
# meter's first sample: not measured yet, neither off nor within.
NOT_MEASURED = "0.00"
# The warnings' words: of a frame rate off the refresh, of one not measured.
FPS_OFF_WORDS = "more than 1% off"
NOT_MEASURED_WORDS = "not measured the frame rate yet"


def fps_legible(lines):
    """Whether the generator made a screen's frame rate legible (`lines`:
    its status lines; sets made before the value under the bar was judged
    apart have only the lines' own verdict)."""
    return lines.get("fps_legible", lines["legible"])


def fps_warning_faults(item, reading, truth_screens):
    """The FPS warning of a reading: exactly the frame rates read that lie
    more than FPS_TOLERANCE off its refresh, and so every legible one read
    (`truth_screens`: the truth's screens, with their status lines); a 0.00
    read (the programs' first second) no such warning but a note that the
    frame rate is not measured yet, and every legible 0.00 read that note.
    A legible line left unread is not judged here: it counts against the
    share of the legible frame rates read (check_refresh)."""
    faults = []
    hz = reading.get("refresh_hz")
    read = [s.get("fps") for s in reading.get("screens", []) if is_number(s.get("fps"))]
    want_off = sorted(v for v in read if v != 0 and abs(v - hz) > FPS_TOLERANCE * hz)
    warnings = reading.get("warnings") or []
    if sorted(reading.get("fps_off") or []) != want_off:
        faults.append(f"{item['file']}: fps_off {reading.get('fps_off')}, the frame rates read "
                      f"{read} at {hz} Hz want {want_off}")
    if bool(want_off) != any(FPS_OFF_WORDS in w for w in warnings):
        faults.append(f"{item['file']}: warnings {warnings} for frame rates {read}")
    unmeasured = 0 in read
    if reading.get("fps_not_measured") is not unmeasured or \
            unmeasured != any(NOT_MEASURED_WORDS in w for w in warnings):
        faults.append(f"{item['file']}: fps_not_measured {reading.get('fps_not_measured')}, warnings "
                      f"{warnings} for frame rates {read}")
    found = reading.get("screens", [])
    for k, t in enumerate(truth_screens):
        lines = t["status_lines"]
        # The screens found in the truth's order (status_screens), the rate read.
        read_here = len(found) == len(truth_screens) and is_number(found[k].get("fps"))
        if not fps_legible(lines) or not read_here:
            continue
        if lines["fps"] == NOT_MEASURED:
            if not unmeasured:
                faults.append(f"{item['file']} ({t['role']}): the legible {NOT_MEASURED} FPS is not "
                              "said to be not measured yet")
            continue
        off = abs(float(lines["fps"]) - t["refresh_hz"]) > FPS_TOLERANCE * t["refresh_hz"]
        if off and hz == t["refresh_hz"] and float(lines["fps"]) not in want_off:
            faults.append(f"{item['file']} ({t['role']}): the legible {lines['fps']} FPS at "
                          f"{t['refresh_hz']} Hz is not warned of")
    return faults


def status_screens(results):
    """(item, reading, found screen, truth screen) for every photo whose
    screens the reader found as many of as there are, in the same order
    (the checks of the slots hold them to the truth's outlines)."""
    out = []
    for item, entry, _, _ in results:
        reading = screens_of(entry)
        truth = item.get("screens", [])
        if not reading or not truth:
            continue
        found = reading.get("screens", [])
        if len(found) != len(truth):
            continue
        out.extend((item, reading, f, t) for f, t in zip(found, truth))
    return out


def check_refresh(reader, data, items, jobs):
    """The status lines: each screen's settings line names its program
    (and so the refresh) in at least STATUS_GOAL of the screens where the
    generator made it legible (over the programs that only it tells apart,
    and over all), and never another program; its frame rate likewise,
    never another value. Each reading counts its milliseconds at
    the refresh it names, from the settings line when one is read, else
    from --refresh; it warns of every frame rate read that lies more than
    1 % off that refresh, of none within, and of a lag near half the wrap.
    Readings at several refresh rates add up in milliseconds."""
    chosen = [i for i in items if i["kind"] == "photo" and i.get("screens")]
    results = evaluate_photos(reader, data, chosen, jobs)
    faults = []
    by_program = {}
    # Screens whose line was read as another's, and photos not warned of.
    wrong = {"settings": 0, "fps": 0, "warnings": 0}
    # Legible frame rates more than 1 % off the refresh left unread (their
    # photos' warning is judged only by the rates read).
    unread_off = []
    for item, reading, found, truth in status_screens(results):
        lines = truth["status_lines"]
        name = truth["program_name"]
        counts = by_program.setdefault(name, {"screens": 0, "legible": 0, "identified": 0,
                                              "identified_legible": 0, "fps_legible": 0,
                                              "fps_read_legible": 0, "fps_read": 0})
        counts["screens"] += 1
        counts["legible"] += lines["legible"]
        where = f"{item['file']} ({truth['role']})"
        if found.get("settings") is not None:
            if found["settings"] != lines["settings"]:
                faults.append(f"{where}: settings line read as {found['settings']!r}, "
                              f"truth {lines['settings']!r}")
                wrong["settings"] += 1
            else:
                counts["identified"] += 1
                counts["identified_legible"] += lines["legible"]
        if found.get("fps") is not None:
            if not is_number(found["fps"]) or abs(found["fps"] - float(lines["fps"])) > 1e-6:
                faults.append(f"{where}: frame rate read as {found['fps']!r}, truth {lines['fps']}")
                wrong["fps"] += 1
            else:
                counts["fps_read"] += 1
                counts["fps_read_legible"] += fps_legible(lines)
        counts["fps_legible"] += fps_legible(lines)
        off = lines["fps"] != NOT_MEASURED and \
            abs(float(lines["fps"]) - truth["refresh_hz"]) > FPS_TOLERANCE * truth["refresh_hz"]
        if fps_legible(lines) and off and found.get("fps") is None:
            warned = any(FPS_OFF_WORDS in w for w in reading.get("warnings") or [])
            unread_off.append(where + (" (the photo warned by another screen's)" if warned else ""))
    for item, entry, _, _ in results:
        reading = screens_of(entry)
        if not reading:
            continue
        truth_hz = [t["refresh_hz"] for t in item["screens"]]
        hz, source = reading.get("refresh_hz"), reading.get("refresh_from")
        if source == "settings line":
            # Of one of its screens (two programs: either's).
            if hz not in truth_hz:
                faults.append(f"{item['file']}: refresh {hz} Hz from the settings line, truth {truth_hz}")
        elif source != "--refresh" or hz != REFRESH:
            faults.append(f"{item['file']}: refresh {hz!r} from {source!r}, not the default's {REFRESH:g}")
        if reading.get("status") == "ok":
            want_ms = reading["lag_frames"] * 1000.0 / hz
            if not is_number(reading.get("lag_ms")) or abs(reading["lag_ms"] - want_ms) > 0.006:
                faults.append(f"{item['file']}: lag_ms {reading.get('lag_ms')}, not {want_ms:.2f}")
        warning_faults = fps_warning_faults(item, reading, item["screens"])
        wrong["warnings"] += bool(warning_faults)
        faults += warning_faults
        near = reading.get("status") == "ok" and reading["lag_frames"] >= NEAR_HALF_WRAP
        if bool(reading.get("near_half_wrap")) != near:
            faults.append(f"{item['file']}: near_half_wrap {reading.get('near_half_wrap')} for lag "
                          f"{reading.get('lag_frames')}")
    print("status lines, by program: screens (legible by the generator's model): settings "
          "lines read, of the legible; frame rates read, of the legible")
    for name in sorted(by_program):
        c = by_program[name]
        print(f"  {name}: {c['screens']} ({c['legible']}): settings {c['identified']} "
              f"({c['identified_legible']} of {c['legible']}); fps {c['fps_read']} "
              f"({c['fps_read_legible']} of {c['fps_legible']})")
    # The goals over the programs that only the settings line tells apart
    # (those of a size with several rates), and over every program.
    sizes = {}
    for name in by_program:
        sizes.setdefault(name.split("-")[0], []).append(name)
    shared = [n for names in sizes.values() if len(names) > 1 for n in names]
    for group, names, key, read in (
            ("the programs of one size at several rates", shared, "legible", "identified_legible"),
            ("every program", list(by_program), "legible", "identified_legible"),
            ("every program", list(by_program), "fps_legible", "fps_read_legible")):
        legible = sum(by_program[n][key] for n in names)
        done = sum(by_program[n][read] for n in names)
        what = "settings lines" if key == "legible" else "frame rates"
        print(f"  {group}: {done} of {legible} legible {what} read")
        if done < math.ceil(STATUS_GOAL * legible):
            faults.append(f"{group}: {done} of {legible} legible {what} read, fewer than "
                          f"{STATUS_GOAL:.0%}")
    print(f"  read as another's: {wrong['settings']} settings lines, {wrong['fps']} frame rates "
          f"(of {len(status_screens(results))} screens); photos whose FPS warning or note is "
          f"wrong or missing: {wrong['warnings']}; legible frame rates off the refresh left "
          f"unread: {len(unread_off)} {unread_off}")
    # Readings at several rates in one run: the summary in milliseconds is
    # the mean of each one's own.
    used = [(item, screens_of(entry)) for item, entry, _, _ in results
            if (screens_of(entry) or {}).get("status") == "ok"]
    mix = []
    for hz in sorted({r["refresh_hz"] for _, r in used}):
        mix += [(i, r) for i, r in used if r["refresh_hz"] == hz][:4]
    if len({r["refresh_hz"] for _, r in mix}) < 2:
        return faults + ["fewer than two refresh rates among the readings used: nothing to add up"]
    run = run_reader(reader, ["--json", *[os.path.join(data, i["file"]) for i, _ in mix]])
    summary = check_document(run)["summary"]
    want = sum(r["lag_frames"] * 1000.0 / r["refresh_hz"] for _, r in mix) / len(mix)
    print(f"  {len(mix)} readings at {sorted({r['refresh_hz'] for _, r in mix})} Hz: "
          f"lag_ms_mean {summary.get('lag_ms_mean')}, each at its own rate {want:.4f}")
    if not is_number(summary.get("lag_ms_mean")) or abs(summary["lag_ms_mean"] - want) > 1e-3:
        faults.append(f"readings at several rates: lag_ms_mean {summary.get('lag_ms_mean')}, "
                      f"not {want:.4f}")
    return faults


def check_first_second(reader, data, items, jobs):
    """Photos made from the frames as captured, whose truth has no status
    lines (the checked-in sample): they show the programs' first-second
    Average FPS 0.00. No other frame rate is read there, none is warned of
    as off, each 0.00 read is said to be not measured yet, and at least one
    is read."""
    chosen = [i for i in items if i["kind"] == "photo" and i.get("screens")
              and "status_lines" not in i["screens"][0]]
    if not chosen:
        return ["no photo made from the frames as captured in the set"]
    results = evaluate_photos(reader, data, chosen, jobs)
    faults, unmeasured = [], 0
    for item, entry, _, _ in results:
        reading = screens_of(entry)
        if not reading:
            continue
        read = [s.get("fps") for s in reading.get("screens", []) if s.get("fps") is not None]
        if any(v != 0 for v in read):
            faults.append(f"{item['file']}: frame rates {read} read, the frames show {NOT_MEASURED}")
        faults += fps_warning_faults(item, reading, [])
        unmeasured += bool(read)
    print(f"first-second photos: {unmeasured} of {len(results)} readings read {NOT_MEASURED}, "
          "not measured yet")
    if not unmeasured:
        faults.append(f"no {NOT_MEASURED} read on any of {len(results)} photos")
    return faults


CHECKS = {"clean": check_clean, "change": check_change, "refused": check_refused,
          "broken": check_broken, "exit": check_exit, "kinds": check_kinds,
          "options": check_options, "video": check_video, "shutter": check_shutter,
          "heights": check_heights,
          "annotate": check_annotate,
          "debug": check_debug, "formats": check_formats, "refresh": check_refresh,
          "first-second": check_first_second}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reader", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--check", required=True,
                        help="comma-separated: " + ", ".join(CHECKS) + ", or all")
    parser.add_argument("--jobs", type=workers.jobs_argument, default=2,
                        help="readers at a time (auto: from the cores and memory)")
    args = parser.parse_args(argv)
    if args.jobs == "auto":
        args.jobs = workers.choose(READER_PEAK)[0]
    data = os.path.abspath(args.data)
    items = load(data)
    names = list(CHECKS) if args.check == "all" else args.check.split(",")
    unknown = [n for n in names if n not in CHECKS]
    if unknown:
        parser.error(f"unknown check {unknown[0]!r}")
    faults = []
    for name in names:
        try:
            faults += CHECKS[name](os.path.abspath(args.reader), data, items, args.jobs)
        except Failure as e:
            faults.append(str(e))
    return report_faults(faults)


if __name__ == "__main__":
    sys.exit(main())
