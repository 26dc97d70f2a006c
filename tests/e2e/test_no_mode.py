"""On an X server without the XFree86-VidMode extension (Xvfb) game mode is
never possible: the program says so, ends with status 1 and never creates a
window."""

import pytest

import headless_harness as e2e

MESSAGE = b"The select mode is not available\n"


@pytest.mark.parametrize("with_probe", [False, True], ids=["unmodified", "probed"])
def test_mode_not_available(runs, with_probe):
    run = runs(with_probe=with_probe)
    status = run.wait_exit()
    assert (status, run.stdout()) == (1, MESSAGE), (
        f"expected status 1 and stdout {MESSAGE!r}, found status {status} and {run.stdout()!r}")
    if with_probe:
        assert run.log_events("game-mode-get") == ["game-mode-get 1 0"]
        for event in ("x-create-window", "x-create-simple-window", "create-window",
                      "enter-game-mode", "first-frame"):
            assert run.log_events(event) == [], f"expected no {event}, found {run.log_events(event)}"
