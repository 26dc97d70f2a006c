"""A program for another rate than 60 Hz, started on a desktop of its size
at 60 Hz: it switches to its own rate, keeping the size, and after q the
desktop's 60 Hz is back."""

import headless_harness as e2e

FRAMES = [1, 61]


def test_switches_to_its_rate_and_back(runs, p):
    before = (e2e.current_mode(), e2e.current_rate())
    assert before[0] == (p.width, p.height) and round(before[1]) == 60, f"the desktop is {before}"
    run = runs(probe={"CAPTURE": ",".join(map(str, FRAMES)), "CLOCK": "1:0"})
    run.wait_frame(FRAMES[-1])
    during = (e2e.current_mode(), e2e.current_rate())
    e2e.send_keys("q")
    assert run.wait_exit() == 0
    after = (e2e.current_mode(), e2e.current_rate())
    assert during[0] == (p.width, p.height) and round(during[1]) == p.rate, (
        f"mode while running expected {p.width}x{p.height} at {p.rate} Hz, found {during}")
    assert after == before, f"mode after the exit expected {before}, found {after}"
    assert run.log_events("game-mode-get") == ["game-mode-get 1 1",
                                                f"game-mode-get 5 {int(during[1])}"]
    # The picture is the profile's, whichever rate it is shown at.
    tol = run.tolerance()
    faults = []
    for frame in FRAMES:
        image = e2e.read_ppm(run.frame_path(frame))
        texts = e2e.expected_texts(p, "Average FPS: 0.00")
        faults += e2e.compare_picture(image, e2e.picture_layers(p, frame, image.width,
                                                                image.height, texts),
                                      tol, f"frame {frame}", limit=4)
    assert not faults, "\n".join(faults)
