"""The test-data generator, run for real on small frames made here (no X
server): a worker that dies ends the whole generation within seconds,
naming its scene and how it died; the number of workers follows the
cores the generator may use; a colour wheel's photo rows keep white whole
over its turns; a frame rate under the bar is judged by the red."""

import os
import re
import signal
import subprocess
import sys
import time

import cv2
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATE = os.path.join(HERE, "generate.py")
sys.path.insert(0, HERE)
import workers  # noqa: E402

# A generation that fails must end within this, not hang.
FAILS_WITHIN = 30.0


@pytest.fixture(scope="module")
def frames(tmp_path_factory):
    """60 frames of a 320x240 program: a white ruler band with a dark bar
    moving along it, slot by slot."""
    root = tmp_path_factory.mktemp("frames")
    folder = root / "320x240"
    folder.mkdir()
    for slot in range(60):
        picture = np.full((240, 320, 3), 40, np.uint8)
        picture[100:124] = 255
        x = 8 + slot * 5
        picture[96:128, x:x + 4] = 0
        cv2.imwrite(str(folder / ("slot-%02d.png" % slot)), picture)
    return root


def start(frames, out, *args, **kwargs):
    return subprocess.Popen([sys.executable, GENERATE, "--frames", str(frames), "--out", str(out),
                             *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kwargs)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    raise AssertionError(f"no {what} within {seconds} s")


def children(pid):
    return workers._children(pid)


def finish(process):
    """Its status and standard error, once it ends (within FAILS_WITHIN)."""
    try:
        _, err = process.communicate(timeout=FAILS_WITHIN)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
        raise AssertionError(f"the generation went on for {FAILS_WITHIN} s after the kill:\n{err}")
    return process.returncode, err


def gone(pids):
    return all(not os.path.exists(f"/proc/{p}") or
               open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()[0] == "Z" for p in pids)


def kill_one(frames, out, find, settle):
    """Starts a generation of the ci set on two workers, SIGKILLs the
    process that `find(generator pid)` returns once there is one and
    `settle` seconds have passed; returns (that pid, status, stderr)."""
    generator = start(frames, out, "--set", "ci", "--jobs", "2")
    try:
        victim = wait_for(lambda: find(generator.pid), 60, "the process to kill")
        time.sleep(settle)
        os.kill(victim, signal.SIGKILL)
        status, err = finish(generator)
    finally:
        generator.kill()
        generator.wait()
    return victim, status, err


def test_a_killed_worker_ends_the_generation_naming_its_scene(frames, tmp_path):
    pool = []

    def first_of_two_workers(pid):
        pool[:] = children(pid)
        return pool[0] if len(pool) == 2 else None

    # Both are busy with the set's first scenes (its videos) after a second.
    victim, status, err = kill_one(frames, tmp_path / "set", first_of_two_workers, 1.0)
    assert status == 1, err
    assert re.search(r"generate: (videos|photos)/[\w.-]+: its worker \(process %d\) was killed "
                     r"by signal 9 \(SIGKILL\)" % victim, err), err
    assert re.search(r"generate: \d+ of \d+ scenes made in [\d.]+ s;", err), err
    # The other worker (and its ffmpeg) went with it.
    wait_for(lambda: gone(pool), 10, "end of the other workers")


def test_ffmpeg_dying_ends_the_generation_naming_the_video(frames, tmp_path):
    def an_ffmpeg(pid):
        for worker in children(pid):
            for kid in children(worker):
                if open(f"/proc/{kid}/comm").read().strip() == "ffmpeg":
                    return kid
        return None

    _, status, err = kill_one(frames, tmp_path / "set", an_ffmpeg, 0.5)
    assert status == 1, err
    assert re.search(r"generate: videos/[\w.-]+: RuntimeError: ffmpeg was killed by signal 9 "
                     r"while encoding \S+/videos/[\w.-]+", err), err


def figures(err):
    line = [x for x in err.splitlines() if " scenes made in " in x]
    assert len(line) == 1, err
    m = re.search(r"(\d+) scenes made in [\d.]+ s; peak memory (\d+) MiB in all, (\d+) MiB the "
                  r"largest worker; (\d+) workers? \((.*)\)$", line[0])
    assert m, line[0]
    return int(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4)), m.group(5)


def test_the_workers_follow_the_usable_cores_and_jobs_overrides(frames, tmp_path):
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        pytest.skip("needs two CPUs")
    runs = {}
    for name, allowed, args in (("one", cpus[:1], []), ("two", cpus[:2], []),
                                ("three", cpus[:1], ["--jobs", "3"])):
        p = start(frames, tmp_path / name, "--set", "sample", "--only", "photos", *args,
                  preexec_fn=lambda allowed=allowed: os.sched_setaffinity(0, allowed))
        _, err = p.communicate(timeout=300)
        assert p.returncode == 0, err
        runs[name] = figures(err)
    scenes, peak, largest, count, why = runs["one"]
    assert (scenes, count) == (10, 1) and why.startswith("1 usable core;"), runs["one"]
    assert 0 < largest <= peak, runs["one"]
    by_memory = int(re.search(r"memory for (\d+)", runs["two"][4]).group(1))
    assert runs["two"][3] == min(2, by_memory) and runs["two"][4].startswith("2 usable cores;")
    assert runs["three"][3:] == (3, "--jobs"), runs["three"]
    # The same seed, the same photos, however many workers made them.
    for photo in sorted(os.listdir(tmp_path / "one" / "photos")):
        a = open(tmp_path / "one" / "photos" / photo, "rb").read()
        assert a == open(tmp_path / "three" / "photos" / photo, "rb").read(), photo


@pytest.mark.parametrize("kind", ["rgb", "rgbw"])
def test_a_colour_wheel_keeps_white_whole_over_a_turn_and_its_rows_see_their_segments(kind, monkeypatch):
    # The colour wheel's rows (optics._wheel_gains): over whole turns a
    # white pixel gets its light back, each colour its own share; an
    # exposure shorter than the rest of a turn leaves rows without green.
    import optics  # noqa: E402
    # The wheel's kind is drawn apart from the photo's stream, which
    # stays where it was (the photos of the other wheels unchanged).
    stream = np.random.default_rng(5)
    before = stream.bit_generator.state
    optics._wheel_kind(stream)
    assert stream.bit_generator.state == before
    monkeypatch.setattr(optics, "_wheel_kind", lambda rng: kind)
    rng = np.random.default_rng(1)  # an exposure of a third of a turn
    # Rows of a hundred pictures' heights: hundreds of turns, so that
    # their mean is a turn's to within a percent.
    rows = np.arange(20000, dtype=np.float64)
    gains, white, wheel = optics._wheel_gains(rng, len(rows) / 100, rows)
    assert wheel["segments"] == kind
    whole = (gains + white[:, None]).mean(axis=0)
    np.testing.assert_allclose(whole, 1.0, atol=0.01)
    segments = optics.WHEELS[kind]
    clear = sum(share for channel, share in segments if channel is None)
    np.testing.assert_allclose(gains.mean(axis=0), segments[0][1] / (segments[0][1] + clear), atol=0.01)
    assert (white == 0).all() == (kind == "rgb")
    # An exposure shorter than the rest of the turn beside green: rows
    # that saw none of it.
    assert wheel["exposure_ms"] < (1 - segments[1][1]) * wheel["turn_ms"]
    assert (gains[:, 1] == 0).any()


def test_a_rolling_shutter_times_each_pixel_and_a_turned_screens_tear_slants():
    # display_at with a time per pixel: where every pixel of a row is read
    # at once, the picture is the one a time per row gives; where the
    # picture's rows run slanted across the screen (a screen turned in the
    # picture), the frame change runs slanted too, and each frame's pixels
    # blend only with the frame before.
    import generate  # noqa: E402

    class Frames:
        """Each frame's light is its number (n modulo 60), the same in every pixel."""
        def get(self, n):
            return np.full((40, 30, 3), float(n % 60), np.float32)

    height, exposure, active = 40, 0.05, 0.96

    def weight_of(times, active, exposure):
        shown = times - (np.arange(times.shape[0]) + 0.5)[:, None] / times.shape[0] * active
        return (shown - np.floor(shown)) / exposure

    end = 10.5  # the exposure ends half a refresh into frame 10
    rows, newest, weight = generate.display_at(Frames(), height, end + np.zeros(height), exposure, 0.0, active)
    flat, flat_newest, flat_weight = generate.display_at(Frames(), height, np.full((height, 30), end),
                                                        exposure, 0.0, active)
    np.testing.assert_allclose(flat, rows, atol=1e-5)
    np.testing.assert_array_equal(flat_newest, np.repeat(newest[:, None], 30, axis=1))
    # Turned: the right side's rows read a tenth of a refresh after the left's.
    slant = end + np.linspace(0.0, 0.1, 30)[None, :] + np.zeros((height, 1))
    light, turned, _ = generate.display_at(Frames(), height, slant, exposure, 0.0, active)
    change = [int(np.flatnonzero(turned[:, x] < turned[0, x])[0]) for x in (0, 29)]
    assert change[1] > change[0] + 2  # the change lower on the right, read later
    # Each pixel the newest frame it saw, blended with the one before.
    np.testing.assert_allclose(light[:, :, 0], np.where(weight_of(slant, active, exposure) >= 1,
                                                        turned % 60, light[:, :, 0]))


@pytest.mark.parametrize("scale, blur, slots, value, legible", [
    # Seed 139's clean-0119: the bar of slot 4 over "1.97", too soft in the
    # red at half the resolution; its close-0034, as near the limit in the
    # lines' own blur but larger, still legible there.
    (1.141, 1.368, [4], "121.97", False),
    (1.285, 1.051, [4], "180.25", True),
    # The same line with the bar elsewhere, and with the bar over less than
    # half of a cell (slot 5 from column 160: "121.97" ends at 162).
    (1.141, 1.368, [20], "121.97", True),
    (1.141, 1.368, [5], "121.97", True),
    (1.141, 1.368, [5], "1021.97", False),
    # A frame change shows both slots' bars.
    (1.141, 1.368, [20, 4], "121.97", False),
])
def test_a_value_under_the_bar_is_judged_by_the_red_at_half_the_resolution(scale, blur, slots, value, legible):
    import generate  # noqa: E402
    assert generate.value_legible_under_bar(scale, blur, 1920, slots, value) is legible
