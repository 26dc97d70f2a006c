#!/usr/bin/python3
"""Captures the real programs' frames, one per slot, for the reader's test
data: each program runs unmodified on the headless Xorg in its own mode with
the frame probe preloaded, and the probe reads back frames 1 to 60, which show
the bar in slots 0 to 59.

    capture.py --build BUILD_DIR --out DATA_DIR [--sizes 800x600,1920x1080-120hz]

BUILD_DIR is a build folder holding src/quorvane-WxH and the probe
(headless_harness/frame_probe/libquorvane_frame_probe.so). It writes
DATA_DIR/frames/NAME/slot-NN.png (the read-back, lossless) and
DATA_DIR/frames/NAME/frames.json (what was captured, and from which program).
A program whose frames are all there already, captured from the same
program file, is not captured again.

The programs are those of modes.txt at the repository's root (read_sizes),
named as in it: WIDTHxHEIGHT at 60 Hz, WIDTHxHEIGHT-HZhz at other rates. Every run goes
through the headless harness (headless_harness/): run_program below is the
only call into it.
"""

import argparse
import contextlib
import hashlib
import json
import os
import shutil
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SLOTS = 60
# One size's capture (a server, a run, 60 frames) takes seconds; this long,
# and something it waits for will not come.
CAPTURE_SECONDS = 300

# No compiled files left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, ROOT)
sys.path.insert(0, HERE)
import headless_harness as harness  # noqa: E402
import workers  # noqa: E402


# The largest picture whose frames the data are made of unless a set asks
# for more (generate.SETS' frame_pixels): the photos and videos made from
# 3840x2160 frames need more memory and time than the CI set may take.
MAX_PIXELS = 1920 * 1080


def read_sizes(max_pixels=MAX_PIXELS):
    """The programs whose frames the data are made of, by name
    (WIDTHxHEIGHT, or WIDTHxHEIGHT-HZhz), from modes.txt: every program up
    to `max_pixels`. The programs of one size at other rates draw the same
    picture but for the settings line, which the reader reads, so each is
    captured."""
    return [name for name in harness.names()
            if harness.profile_of(name).width * harness.profile_of(name).height <= max_pixels]


@contextlib.contextmanager
def deadline(seconds, what):
    """Raises SystemExit if the block takes longer than `seconds` (the
    harness's server start and stop and its key presses wait without a
    limit of their own)."""
    def expired(signum, frame):
        raise SystemExit(f"capture: {what} did not end within {seconds} s")

    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def run_program(size, program, probe, work):
    """Runs `program` through the harness on a private Xorg in its own mode
    and returns the run, whose directory holds its frames 1..60
    (frame-NNNNNNNN.ppm)."""
    os.environ["QUORVANE_FRAME_PROBE"] = probe
    with harness.Server("xorg", harness.profile_of(size).server_mode) as server:
        run = harness.start("capture-" + size, program=program, display=server.display,
                            probe={"CAPTURE": "1-%d" % SLOTS},
                            directory=harness.work_directory("capture-" + size, base=work))
        try:
            run.wait_frame(SLOTS)
            harness.send_keys("q", display=server.display)
            status = run.wait_exit()
        finally:
            run.stop()
    if status != 0:
        raise SystemExit(f"capture: {program} ended with status {status}; files in {run.directory}")
    return run


def capture(size, program, probe, out):
    """One run, then the frames converted to PNG."""
    import cv2

    work = tempfile.mkdtemp(prefix="quorvane-capture-")
    try:
        with deadline(CAPTURE_SECONDS, f"the capture of {size}"):
            run = run_program(size, program, probe, work)
        target = os.path.join(out, "frames", size)
        os.makedirs(target, exist_ok=True)
        width, height = harness.profile_of(size).width, harness.profile_of(size).height
        for frame in range(1, SLOTS + 1):
            picture = cv2.imread(run.frame_path(frame), cv2.IMREAD_COLOR)
            if picture is None or picture.shape[:2] != (height, width):
                raise SystemExit(f"capture: frame {frame} of {program} is not a {size} picture")
            workers.progress(f"capture {size}: slot {frame - 1}")
            cv2.imwrite(os.path.join(target, "slot-%02d.png" % (frame - 1)), picture)
        with open(os.path.join(target, "frames.json"), "w") as f:
            json.dump({"size": size, "program": os.path.basename(program),
                       "program_sha256": file_hash(program),
                       "frames": {"slot-%02d.png" % (n - 1): n for n in range(1, SLOTS + 1)},
                       "note": "frame n (the n-th buffer swap, from 1) shows slot (n - 1) mod 60"},
                      f, indent=1)
        workers.progress("")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def file_hash(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def complete(out, size, program):
    target = os.path.join(out, "frames", size)
    try:
        with open(os.path.join(target, "frames.json")) as f:
            made_from = json.load(f).get("program_sha256")
    except (OSError, ValueError):
        return False
    return made_from == file_hash(program) and all(
        os.path.exists(os.path.join(target, "slot-%02d.png" % s)) for s in range(SLOTS))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sizes", help="comma-separated program names, WIDTHxHEIGHT or "
                        "WIDTHxHEIGHT-HZhz (default: read_sizes())")
    args = parser.parse_args(argv)
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out)
    probe = os.path.join(build, "headless_harness", "frame_probe", "libquorvane_frame_probe.so")

    sizes = args.sizes.split(",") if args.sizes else read_sizes()
    for size in sizes:
        program = os.path.join(build, "src", "quorvane-" + size)
        for path in (program, probe):
            if not os.path.exists(path):
                raise SystemExit(f"capture: {path} is not built")
        if not complete(out, size, program):
            capture(size, program, probe, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
