"""Many files in one run are read several at a time, one per usable core:
the output (the table, the JSON document, the annotations, the messages
and the progress on standard error) is the same as when they are read
one after the other, in the order given. The real quorvane-read
($QUORVANE_READ) on the checked-in sample and a short video made from
one of its photos, on one CPU (taskset) and on several."""

import os
import pty
import select
import shutil
import subprocess
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "sample")
READER = os.environ.get("QUORVANE_READ", "")
# Cores enough to read several files at a time, not so many as to crowd
# out the rest of the machine.
MOST_CPUS = 4


def cpu_sets():
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) < 2:
        pytest.skip("one usable CPU: nothing to read in parallel")
    return {"serial": str(mine[0]), "parallel": ",".join(map(str, mine[:MOST_CPUS]))}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """A video first (its progress shows), then photos large and small,
    refusals, broken files, a missing one and a directory."""
    if not os.access(READER, os.X_OK):
        pytest.fail(f"QUORVANE_READ is not the built reader: {READER!r}")
    folder = tmp_path_factory.mktemp("inputs")
    video = str(folder / "still.mp4")
    # 2 s at 30 fps: 60 frames, so that its progress is shown once.
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-loop", "1", "-i",
                    os.path.join(SAMPLE, "photos", "clean-0002.jpg"), "-t", "2", "-r", "30",
                    "-vf", "scale=-2:480", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", video], check=True)
    photos = sorted((os.path.join(SAMPLE, "photos", n) for n in os.listdir(os.path.join(SAMPLE, "photos"))),
                    key=os.path.getsize, reverse=True)
    broken = [os.path.join(SAMPLE, "broken", n) for n in ("truncated.jpg", "empty.jpg", "random.bin")]
    return [video, *photos, *broken, str(folder / "missing.jpg"), os.path.join(SAMPLE, "photos"),
            photos[-1]]


def run(cpus, args, tmp, terminal=False):
    """(status, standard output, standard error, {annotation: bytes}); the
    annotations go to the same folder every time, as their paths are part
    of the output."""
    out_dir = os.path.join(tmp, "annotated")
    shutil.rmtree(out_dir, ignore_errors=True)
    argv = ["taskset", "-c", cpus, READER, *[a.replace("ANNOTATE", out_dir) for a in args]]
    if not terminal:
        p = subprocess.run(argv, capture_output=True, timeout=300)
        stdout, stderr, status = p.stdout, p.stderr, p.returncode
    else:
        # Standard error on a terminal, where the progress is shown.
        main, side = pty.openpty()
        out = tempfile.TemporaryFile()
        p = subprocess.Popen(argv, stdout=out, stderr=side)
        os.close(side)
        chunks = []
        while True:
            ready, _, _ = select.select([main], [], [], 300)
            try:
                chunk = os.read(main, 65536) if ready else b""
            except OSError:  # the terminal's other side is closed
                chunk = b""
            if not chunk:
                break
            chunks.append(chunk)
        os.close(main)
        status = p.wait(timeout=300)
        out.seek(0)
        stdout = out.read()
        stderr = b"".join(chunks)
    pictures = {}
    if os.path.isdir(out_dir):
        for name in sorted(os.listdir(out_dir)):
            with open(os.path.join(out_dir, name), "rb") as f:
                pictures[name] = f.read()
    return status, stdout, stderr, pictures


@pytest.mark.parametrize("args,terminal", [
    (["--json"], False),
    ([], False),
    (["--json", "--annotate", "ANNOTATE"], False),
    ([], True),
], ids=["json", "table", "annotate", "progress"])
def test_parallel_reads_give_the_serial_output_in_order(inputs, tmp_path, args, terminal):
    sets = cpu_sets()
    serial = run(sets["serial"], args + inputs, tmp_path, terminal)
    parallel = run(sets["parallel"], args + inputs, tmp_path, terminal)
    status, stdout, stderr, pictures = serial
    # The run is what it should be at all: every input named, in order.
    text = stdout.decode()
    named = [text.find(os.path.basename(i)) for i in inputs[:4]]
    assert -1 not in named and named == sorted(named), text[:2000]
    assert b"missing.jpg" in stderr
    assert pictures or "--annotate" not in args
    if terminal:
        assert b"frame 60 of" in stderr and b"reading" in stderr
    assert parallel[0] == status
    assert parallel[1].decode() == text
    assert parallel[2].decode() == stderr.decode()
    assert sorted(parallel[3]) == sorted(pictures)
    for name, data in pictures.items():
        assert parallel[3][name] == data, name
