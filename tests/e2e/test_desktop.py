"""On a desktop larger than the profile's mode, at the depth the server
runs at: what the monitor shows in the new mode is the root window's
top-left corner of the profile's size (XFree86-VidMode's viewport stays at
0,0). A screenshot of the root window, taken while the program is held
still, must show there the whole pattern, every pixel; after q the
desktop's former mode is back."""

import os
import signal

import headless_harness as e2e


def test_monitor_shows_the_whole_pattern_and_mode_comes_back(runs, p):
    before = e2e.current_mode()
    assert before[0] > p.width and before[1] > p.height, f"the desktop is only {before}"
    # The meter's clock held at 0 ms keeps the frame-rate line fixed.
    run = runs(probe={"CAPTURE": "30", "CLOCK": "1:0"})
    run.wait_frame(30)
    assert e2e.current_mode() == (p.width, p.height)
    assert e2e.mode_viewport() == (0, 0), "the monitor does not show the desktop's top-left corner"
    tol = run.tolerance()

    # Held still, the screen keeps the last frame presented.
    run.process.send_signal(signal.SIGSTOP)
    try:
        root, depth = e2e.take_xwd(run.path("root.xwd"), "-root")
    finally:
        run.process.send_signal(signal.SIGCONT)
    assert (root.width, root.height) == before
    assert depth == int(os.environ.get("QUORVANE_E2E_DEPTH", depth)), f"the screen's depth is {depth}"
    shown = e2e.top_left(root, p.width, p.height)
    slot, faults = e2e.screen_faults(shown, p, tol, fps="Average FPS: 0.00")
    assert slot is not None and not faults, "\n".join(faults) + f"\nscreenshot: {run.path('root.xwd')}"

    e2e.send_keys("q")
    assert run.wait_exit() == 0
    assert e2e.current_mode() == before, f"mode after q expected {before}, found {e2e.current_mode()}"
