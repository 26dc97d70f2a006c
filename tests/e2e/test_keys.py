"""Keys sent with xdotool to the game-mode window: q and Escape end the
program with status 0; every other key changes nothing, not even the bar's
progress, which the probe follows on every frame."""

import pytest

import headless_harness as e2e

FOLLOW = {"FOLLOW": "1", "CAPTURE": "30"}


def keys_delivered(run):
    return [int(line.split()[1]) for line in run.log_events("key")]


@pytest.mark.parametrize("key,code", [("q", 113), ("Escape", 27)])
def test_exit_key_ends_with_status_0(runs, p, key, code):
    run = runs(probe=FOLLOW)
    run.wait_frame(30)
    e2e.send_keys(key)
    assert run.wait_exit() == 0, f"{key}: expected exit status 0, found {run.status}"
    assert keys_delivered(run) == [code]
    # It ended inside the key callback: the callback never returned.
    assert run.log_events("key-returned") == [], f"{key}: the program went on after the key"
    frames, faults = run.follow_faults(p)
    assert frames >= 30 and not faults, "\n".join(faults)


IGNORED = [("Q", 81), ("space", 32), ("5", 53), ("a", 97), ("Return", 13)]


def test_other_keys_change_nothing(runs, p):
    run = runs(probe={**FOLLOW, "CAPTURE_KEYS": "1"})
    run.wait_frame(30)
    for n, (key, code) in enumerate(IGNORED, start=1):
        e2e.send_keys(key)
        run.wait_for(lambda: len(run.log_events("key-returned")) >= n,
                     f"the program to take {key} and go on")
        assert run.process.poll() is None, f"{key} ended the program (status {run.process.returncode})"
    # Some frames after the last key, then end it.
    run.wait_for(lambda: len(run.log_events("capture")) >= 1 + len(IGNORED),
                 "the frame after the last key")
    returned = [int(line.split()[1]) for line in run.log_events("key-returned")]
    assert returned == [code for _, code in IGNORED]
    e2e.send_keys("q")
    assert run.wait_exit() == 0
    # Every frame, before, between and after the keys, had the bar in slot
    # (n - 1) mod 60 and the same texts: no frame skipped or repeated.
    frames, faults = run.follow_faults(p)
    assert not faults, "\n".join(faults)
    last_key_frame = int(run.log_events("key")[-2].split("frame=")[1])
    assert frames == int(run.summary()["frames"]) > last_key_frame
    # The first frame after each key, whole.
    tol = run.tolerance()
    faults = []
    for line in run.log_events("capture")[1:]:
        _, frame, path = line.split()
        frame = int(frame)
        image = e2e.read_ppm(path)
        fps = e2e.read_texts(path[:-4] + ".txt")[1].text
        grid = e2e.picture_layers(p, frame, image.width, image.height, e2e.expected_texts(p, fps))
        faults += e2e.compare_picture(image, grid, tol, f"frame {frame}", limit=4)
    assert not faults, "\n".join(faults)
