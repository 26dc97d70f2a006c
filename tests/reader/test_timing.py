"""A video's frames are timed by their own time stamps, as the container
holds them, not by their index over the frame rate: phones record variable
frame rates. The real quorvane-read ($QUORVANE_READ) on videos that ffmpeg
makes with two rates in one file (10 frames at 10 fps, then 30 fps)."""

import json
import os
import subprocess

import pytest

READER = os.environ.get("QUORVANE_READ", "")
# Frame n of the source at 30 fps is shown at this many 30ths of a second:
# the first SLOW frames three 30ths apart (10 fps), the rest one apart.
SLOW = 10
STAMPS = f"if(lt(N,{SLOW}),N*3,{SLOW * 3}+(N-{SLOW}))/30/TB"
FRAMES = 24
# Matroska keeps its stamps in milliseconds.
TOLERANCE = 0.0011  # seconds


def stamps(path):
    """Each frame's presentation time, as ffprobe reads it, from the first."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "frame=pts_time", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    times = [float(line.strip(",")) for line in out.split() if line.strip(",")]
    return [t - times[0] for t in times]


@pytest.mark.parametrize("container,codec", [("mp4", "libx264"), ("mkv", "libx264"), ("mov", "mjpeg")])
def test_frames_are_timed_by_their_stamps(tmp_path, container, codec):
    if not os.access(READER, os.X_OK):
        pytest.fail(f"QUORVANE_READ is not the built reader: {READER!r}")
    video = str(tmp_path / f"vfr.{container}")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc=size=320x240:rate=30:duration={FRAMES / 30}", "-vf", f"setpts='{STAMPS}'",
                    "-fps_mode", "vfr", "-c:v", codec, "-pix_fmt", "yuvj420p" if codec == "mjpeg" else "yuv420p",
                    video], check=True)
    truth = stamps(video)
    assert len(truth) == FRAMES
    run = subprocess.run([READER, "--json", video], capture_output=True, text=True)
    document = json.loads(run.stdout)
    (result,) = document["files"]
    times = [r["time"] for r in result["readings"]]
    assert len(times) == FRAMES
    # The fixture is no constant-rate video: index / fps misses its times.
    by_index = [i / result["fps"] for i in range(FRAMES)]
    assert max(abs(a - b) for a, b in zip(by_index, truth)) > 0.1
    for i, (got, want) in enumerate(zip(times, truth)):
        assert got == pytest.approx(want, abs=TOLERANCE), f"frame {i}"
