"""An expose event makes GLUT call the display callback, which is the same
function as the idle callback: it composes one more frame, and the bar moves
on by one slot for it like for any other frame."""

import time

import headless_harness as e2e


def test_expose_composes_one_more_frame(runs, p):
    run = runs(probe={"FOLLOW": "1", "CAPTURE": "30"})
    run.wait_frame(30)
    before = len(run.log_events("display-frame"))
    # Cover a part of the screen for a moment, so the game-mode window
    # beneath gets an expose event when it is uncovered.
    e2e.cover_and_uncover(100, 100, 200, 200)
    run.wait_for(lambda: len(run.log_events("display-frame")) > before,
                 "a frame composed by the display callback after the expose")
    time.sleep(0.2)
    e2e.send_keys("q")
    assert run.wait_exit() == 0
    frames = [int(line.split()[1]) for line in run.log_events("display-frame")]
    assert len(frames) > before
    # Every frame, the one of the expose and the ones after it, showed the
    # bar in slot (n - 1) mod 60, n counting every frame presented.
    followed, faults = run.follow_faults(p)
    assert not faults, "\n".join(faults)
    assert followed == int(run.summary()["frames"]) > frames[-1]
