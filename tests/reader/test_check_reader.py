"""check_reader.py's own parts: its runs of the reader (the first batch
that fails ends the reading; the batches not started yet are not run), its
judgement of a usage error and of the FPS warning."""

import os
import stat
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_reader  # noqa: E402


def test_a_failing_batch_cancels_the_batches_not_started(tmp_path):
    # A reader that takes a second and prints no JSON: each run notes itself.
    runs = tmp_path / "runs"
    reader = tmp_path / "reader"
    reader.write_text(f"#!/bin/sh\necho run >> {runs}\nsleep 1\necho 'not JSON'\n")
    reader.chmod(reader.stat().st_mode | stat.S_IXUSR)
    paths = [str(tmp_path / f"photo-{k}.jpg") for k in range(40 * 12)]
    start = time.monotonic()
    with pytest.raises(check_reader.Failure, match="not one JSON document"):
        check_reader.read_batches(str(reader), paths, jobs=2, batch=12)
    seconds = time.monotonic() - start
    started = len(runs.read_text().splitlines())
    # 40 batches on 2 threads would take 20 s: the first two fail, and at
    # most the two started after them still run.
    assert started <= 4, f"{started} of 40 batches run"
    assert seconds < 10, f"{seconds:.1f} s"


USAGE = ("quorvane-read: no input file\n"
         "Usage: quorvane-read [--json] [--reference left|right|top|bottom] [--refresh HZ]\n")


def test_a_usage_error_goes_to_standard_error_only():
    def run(stdout, stderr):
        return check_reader.Run(["quorvane-read", "--json"], 2, stdout, stderr)

    assert check_reader.usage_faults("--json", 2, run("", USAGE)) == []
    [fault] = check_reader.usage_faults("--json", 2, run(USAGE, USAGE))
    assert "on standard output" in fault
    [fault] = check_reader.usage_faults("--json", 2, run("", USAGE.splitlines()[0]))
    assert "without the usage" in fault
    # Other statuses are judged elsewhere.
    assert check_reader.usage_faults("--json", 1, run(USAGE, "")) == []


def test_the_scores_per_kind_count_any_kind_the_truth_has():
    # Kinds the checker has never heard of count as the known ones do.
    def entry(status, reason=None, error=None):
        readings = [] if error else [{"status": status, "reason": reason}]
        return {"readings": readings, "error": error}

    results = [
        ({"category": "lens"}, entry("ok"), "right", ""),
        ({"category": "lens"}, entry("ok"), "wrong", "read 3 not 4"),
        ({"category": "lens"}, entry("unreadable screen", "ruler_bent"), "missed", ""),
        ({"category": "lens"}, entry("unreadable screen", "ruler_bent"), "missed", ""),
        ({"category": "heic"}, entry("ok"), "right", ""),
        ({"category": "heic"}, entry(None, error="the HEIF photo cannot be decoded"), "missed", ""),
        ({"category": "small"}, entry("unreadable screen", "too_small"), "missed", ""),
    ]
    kinds = check_reader.scores_by_kind(results)
    assert kinds["lens"] == {"files": 4, "read": 2, "right": 1, "wrong": 1,
                             "refused": {"ruler_bent": 2}}
    assert kinds["heic"] == {"files": 2, "read": 1, "right": 1, "wrong": 0,
                             "refused": {check_reader.FILE_ERROR: 1}}
    assert kinds["small"]["refused"] == {"too_small": 1}
    lines = []
    check_reader.print_scores(results, lines.append)
    assert [line.split()[0] for line in lines[1:]] == ["heic", "lens", "small"]
    assert lines[2].split()[1:6] == ["4", "2", "1", "1", "2"]


def test_a_screen_too_small_read_to_its_true_slots_is_right_and_any_other_reading_wrong():
    near = [[0, 0], [100, 0], [100, 60], [0, 60]]
    truth = {"expect": "refusal", "refusal": "too_small", "lag_frames": 7,
             "screens": [{"slots": [56], "corners": near}, {"slots": [49], "corners": near}]}

    def read(slots, lag, corners=(near, near)):
        return {"readings": [{"status": "ok", "lag_frames": lag,
                              "screens": [{"slot": s, "status": "ok", "corners": c}
                                          for s, c in zip(slots, corners)]}], "error": None}

    assert check_reader.judge_photo(truth, read([56, 49], 7))[0] == "right"
    # Read to the true slots on an outline whose corner is far off: an
    # outline, as a reading's.
    off = [[0, 0], [100, 0], [100, 80], [0, 60]]
    assert check_reader.judge_photo(truth, read([56, 49], 7, (near, off)))[0] == "outline"
    assert check_reader.judge_photo(truth, read([56, 48], 8))[0] == "wrong"
    # Other refusals stay refusals: a cut-off ruler read is wrong even at
    # the truth's slots.
    assert check_reader.judge_photo(dict(truth, refusal="ruler_cut_off"), read([56, 49], 7))[0] == "wrong"
    refused = {"readings": [{"status": "unreadable screen", "reason": "too_small", "screens": []}],
               "error": None}
    assert check_reader.judge_photo(truth, refused)[0] == "right"


def photographed_ruler(look):
    """An 800x600 program's band (white lines a slot apart on dark blue,
    the bar in slot 30) photographed at 4.8 pixels a slot, then `look`
    applied: the photo and the truth's screen."""
    import cv2
    import numpy as np
    screen = np.zeros((600, 800, 3), np.uint8)
    screen[:] = (110, 25, 20)
    screen[250:350, 0:800:13] = 255  # line k lights column 13 k
    screen[1:, 390:403] = (90, 230, 60)
    corners = [[100, 120], [470, 100], [480, 400], [95, 390]]
    to_photo = cv2.getPerspectiveTransform(np.float32([[0, 0], [800, 0], [800, 600], [0, 600]]),
                                           np.float32(corners))
    photo = cv2.warpPerspective(screen, to_photo, (600, 500), flags=cv2.INTER_AREA)
    photo = look(cv2.GaussianBlur(photo, (0, 0), 0.7))
    return photo, {"program": "800x600", "slot": 30, "corners": corners}


@pytest.mark.parametrize("look, resolved", [
    (lambda p: p, True),
    # Blurred over more than a slot: the lines run into one grey band.
    (lambda p: __import__("cv2").GaussianBlur(p, (0, 0), 4.0), False),
    # A washed-out projector clipped white.
    (lambda p: __import__("numpy").full_like(p, 255), False),
])
def test_a_ruler_is_resolved_only_where_its_lines_stand_out_in_the_photo(look, resolved):
    photo, screen = photographed_ruler(look)
    assert check_reader.ruler_resolved(photo, screen) == resolved


@pytest.mark.parametrize("read, fps_off, warned, faults", [
    # A legible line 1.6 % off at 120 Hz, read and warned of: right.
    (121.97, [121.97], True, 0),
    # Read and not warned of: wrong (fps_off and the warning).
    (121.97, [], False, 2),
    # Read as a rate within 1 %: the legible line is not warned of.
    (120.01, [], False, 1),
    # Left unread: not judged here (it counts against the legible read).
    (None, [], False, 0),
])
def test_the_fps_warning_is_judged_by_the_rates_read(read, fps_off, warned, faults):
    item = {"file": "photos/clean-0119.jpg"}
    truth = [{"role": "projector", "refresh_hz": 120,
              "status_lines": {"fps": "121.97", "legible": True, "fps_legible": True}}]
    reading = {"refresh_hz": 120, "screens": [{"fps": read}], "fps_off": fps_off,
               "fps_not_measured": False,
               "warnings": [check_reader.FPS_OFF_WORDS] if warned else []}
    assert len(check_reader.fps_warning_faults(item, reading, truth)) == faults
