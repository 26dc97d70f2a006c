"""Where the program's mode cannot be had it says so, ends with status 1
and never creates a window: on an X server without the XFree86-VidMode
extension (Xvfb), where game mode is never possible, and, for a program of
another rate than 60 Hz, on Xorg whose only mode of the program's size is at
QUORVANE_E2E_OTHER_RATE Hz, which GLUT's game mode would switch to."""

import os

import pytest

import headless_harness as e2e

MESSAGE = b"The select mode is not available\n"
OTHER_RATE = os.environ.get("QUORVANE_E2E_OTHER_RATE")


@pytest.mark.parametrize("with_probe", [False, True], ids=["unmodified", "probed"])
def test_mode_not_available(runs, p, with_probe):
    run = runs(with_probe=with_probe)
    status = run.wait_exit()
    assert (status, run.stdout()) == (1, MESSAGE), (
        f"expected status 1 and stdout {MESSAGE!r}, found status {status} and {run.stdout()!r}")
    if with_probe:
        # Without VidMode: not possible. At another rate: possible, but the
        # rate GLUT answers is not the program's.
        # GLUT answers the whole hertz below the server's rate (59 for
        # 59.95 Hz).
        asked = ["game-mode-get 1 0"] if OTHER_RATE is None else \
            ["game-mode-get 1 1", f"game-mode-get 5 {int(e2e.current_rate())}"]
        assert run.log_events("game-mode-get") == asked
        for event in ("x-create-window", "x-create-simple-window", "create-window",
                      "enter-game-mode", "first-frame"):
            assert run.log_events(event) == [], f"expected no {event}, found {run.log_events(event)}"
    if OTHER_RATE is not None:
        assert round(e2e.current_rate()) == int(OTHER_RATE) != p.rate
