"""GNOME on Wayland, Debian's default desktop: the program as an X client of
Xwayland under mutter (scripts/headless-x mutter). Xwayland emulates the mode
switch for the program's own connection only; the game-mode window is the
profile's size at 0,0 and mutter scales it to the monitor. The window must
hold the whole pattern, every pixel, and q must end the program with 0."""

import signal
import subprocess

import headless_harness as e2e
from headless_harness.x11 import X_CLIENT_SECONDS


def game_mode_window():
    """The id of freeglut's game-mode window, with its size and place."""
    ids = subprocess.run(["xdotool", "search", "--name", "^FREEGLUT$"], capture_output=True,
                         text=True, timeout=X_CLIENT_SECONDS).stdout.split()
    assert len(ids) == 1, f"expected one game-mode window, found {ids}"
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]],
                              capture_output=True, text=True, check=True,
                              timeout=X_CLIENT_SECONDS).stdout
    fields = dict(line.split("=", 1) for line in geometry.split())
    return ids[0], tuple(int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def test_window_shows_the_whole_pattern_and_q_ends_it(runs, p):
    desktop = e2e.current_mode()
    run = runs(probe={"CAPTURE": "30", "CLOCK": "1:0"})
    run.wait_frame(30)
    fields = run.first_frame()
    assert fields["window"] == f"{p.width}x{p.height}"
    assert fields["viewport"] == f"0,0,{p.width},{p.height}"
    tol = run.tolerance()
    window, geometry = game_mode_window()
    assert geometry == (0, 0, p.width, p.height), f"game-mode window at {geometry}"
    # Other clients still see the desktop's mode: the switch is emulated
    # for the program's connection only.
    assert e2e.current_mode() == desktop

    # Held still, the window keeps the last frame presented.
    run.process.send_signal(signal.SIGSTOP)
    try:
        image, _ = e2e.take_xwd(run.path("window.xwd"), "-id", window)
    finally:
        run.process.send_signal(signal.SIGCONT)
    assert (image.width, image.height) == (p.width, p.height)
    slot, faults = e2e.screen_faults(image, p, tol, fps="Average FPS: 0.00", what="window")
    assert slot is not None and not faults, "\n".join(faults) + f"\nscreenshot: {run.path('window.xwd')}"

    e2e.send_keys("q")
    assert run.wait_exit() == 0
    assert e2e.current_mode() == desktop
