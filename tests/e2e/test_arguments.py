"""The command line is handed to GLUT: it takes the options it knows, and
the program ignores every other argument."""

import os

import pytest

import headless_harness as e2e

CASES = {
    # With DISPLAY unset, only GLUT's -display option can say where to go.
    "glut-options": ["-display", "{display}", "-sync", "-gldebug", "-geometry", "320x200+5+5"],
    "other-arguments": ["--help", "-q", "1024x768", "foo bar", "--", "-x"],
}


@pytest.mark.parametrize("name", list(CASES))
def test_arguments(runs, p, name):
    display = os.environ["DISPLAY"]
    args = [a.format(display=display) for a in CASES[name]]
    env = {"DISPLAY": None} if name == "glut-options" else None
    run = runs(args=args, env=env, probe={"FOLLOW": "1", "CAPTURE": "61"})
    run.wait_frame(61)
    e2e.send_keys("q", display=display)
    assert run.wait_exit() == 0, f"status {run.status}, stdout {run.stdout()!r}"
    assert run.stdout() == b""
    assert run.log_events("game-mode-string") == [f"game-mode-string {p.game_mode_string}"]
    frames, faults = run.follow_faults(p)
    assert frames >= 61 and not faults, "\n".join(faults)
    image = e2e.read_ppm(run.frame_path(61))
    assert (image.width, image.height) == (p.width, p.height)
    tol = run.tolerance()
    fps = e2e.read_texts(run.frame_path(61, ".txt"))[1].text
    grid = e2e.picture_layers(p, 61, image.width, image.height, e2e.expected_texts(p, fps))
    bad = e2e.compare_picture(image, grid, tol, "frame 61")
    assert not bad, "\n".join(bad)
