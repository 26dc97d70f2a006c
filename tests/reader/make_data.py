#!/usr/bin/python3
"""Captures the programs' frames and generates one set of test data from
them, unless the same sources, frames, set and seed made it already.

    make_data.py --build BUILD_DIR --out DATA_DIR [--set ci] [--seed 11]
                 [--jobs N|auto]

The set goes to DATA_DIR/SET (see README.md). This is what the fixture
test reader.data and the benchmark run.
"""

import argparse
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# No compiled files left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import capture  # noqa: E402
import generate  # noqa: E402
import workers  # noqa: E402


# What the files made depend on (workers.py only runs them).
SOURCES = ("scene.py", "generate.py", "optics.py")


def fingerprint(frames_root, sizes, set_name, seed):
    h = hashlib.sha256()
    for name in SOURCES:
        with open(os.path.join(HERE, name), "rb") as f:
            h.update(f.read())
    for size in sizes:
        with open(os.path.join(frames_root, size, "frames.json"), "rb") as f:
            h.update(f.read())
    h.update(f"{set_name} {seed}".encode())
    return h.hexdigest()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--set", default="ci", choices=sorted(generate.SETS))
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--jobs", type=workers.jobs_argument, default="auto",
                        help="generator workers (default: auto, from the cores and memory)")
    args = parser.parse_args(argv)
    out = os.path.abspath(args.out)
    sizes = capture.read_sizes(generate.SETS[args.set].get("frame_pixels", generate.FRAME_PIXELS))
    capture.main(["--build", args.build, "--out", out, "--sizes", ",".join(sizes)])
    frames = os.path.join(out, "frames")
    target = os.path.join(out, args.set)
    stamp = os.path.join(target, "made-from")
    want = fingerprint(frames, sizes, args.set, args.seed)
    if os.path.exists(stamp) and open(stamp).read().strip() == want:
        print(f"make_data: {target} is up to date")
        return 0
    if os.path.exists(stamp):
        os.remove(stamp)
    # Making the data is the heavy part; tests that run beside it (some
    # of them watch frame rates) come first.
    os.nice(10)
    generate.main(["--frames", frames, "--out", target, "--set", args.set,
                   "--seed", str(args.seed), "--jobs", str(args.jobs)])
    with open(stamp, "w") as f:
        f.write(want + "\n")
    print(f"make_data: made {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
