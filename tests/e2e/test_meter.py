"""The frame-rate meter and the status texts, with GLUT's elapsed time
answered from a scripted clock so that samples land on known frames."""

import pytest

import headless_harness as e2e

# (name, clock "FRAME:MS,...", {frame: text on the second line})
CASES = [
    ("61 frames over 1001 ms", "1:0,61:1001",
     {1: "Average FPS: 0.00", 60: "Average FPS: 0.00", 61: "Average FPS: 60.94",
      62: "Average FPS: 60.94", 90: "Average FPS: 60.94"}),
    # Exactly 1000 ms takes no sample; the next frame, at 1001 ms, counts 62.
    ("exactly 1000 ms", "1:0,61:1000,62:1001",
     {61: "Average FPS: 0.00", 62: "Average FPS: 61.94", 63: "Average FPS: 61.94"}),
    # The frame that closes a window is counted in it; the next window
    # counts from the frame after it: frames 62..121 over 1001 ms.
    ("second window", "1:0,61:1001,121:2002",
     {120: "Average FPS: 60.94", 121: "Average FPS: 59.94", 122: "Average FPS: 59.94"}),
    # A slow mode switch: the first frame already finds 1500 ms.
    ("slow mode switch", "1:1500",
     {1: "Average FPS: 0.67", 2: "Average FPS: 0.67"}),
    # Real timing at 16 ms a frame: frame 63 is the first past 1000 ms.
    ("steady 16 ms frames", "1:16+16",
     {62: "Average FPS: 0.00", 63: "Average FPS: 62.50", 125: "Average FPS: 62.50",
      126: "Average FPS: 62.50"}),
    # GLUT's 32-bit millisecond clock wraps after 24.8 days; the window
    # across the wrap is still 1592 ms long.
    ("clock wraps", "1:2147483000,2:-2147482704",
     {1: "Average FPS: 0.00", 2: "Average FPS: 0.63"}),
]


@pytest.mark.parametrize("clock,wanted", [(c, w) for _, c, w in CASES],
                         ids=[name.replace(" ", "-") for name, _, _ in CASES])
def test_frame_rate_line(runs, p, clock, wanted):
    frames = sorted(wanted)
    run = runs(probe={"CAPTURE": ",".join(map(str, frames)), "CLOCK": clock})
    run.wait_frame(frames[-1])
    e2e.send_keys("q")
    assert run.wait_exit() == 0
    faults = []
    tol = run.tolerance()
    for frame in frames:
        texts = e2e.expected_texts(p, wanted[frame])
        faults += e2e.text_faults(e2e.read_texts(run.frame_path(frame, ".txt")), texts,
                                  f"frame {frame}")
        # The texts as they show on screen, pixel for pixel, in red.
        image = e2e.read_ppm(run.frame_path(frame))
        grid = e2e.picture_layers(p, frame, image.width, image.height, texts)
        faults += e2e.compare_picture(image, grid, tol, f"frame {frame}", limit=4)
    assert not faults, "\n".join(faults)


def test_meter_arithmetic_of_cases():
    """The expected lines above are the meter's rule worked out by hand;
    check them against the rule itself so a typo cannot hide a fault."""
    def rule(clock, upto):
        # The probe's scripted clock: in frame n, MS + (n - FRAME) * STEP of
        # the last entry with FRAME <= n, as a 32-bit integer.
        entries = [tuple(int(v) for v in e.replace("+", ":").split(":")) for e in clock.split(",")]
        answers = []
        for n in range(1, upto + 1):
            now = 0
            for entry in entries:
                if entry[0] <= n:
                    step = entry[2] if len(entry) > 2 else 0
                    now = entry[1] + (n - entry[0]) * step
            answers.append((now + 2 ** 31) % 2 ** 32 - 2 ** 31)
        return dict(enumerate(e2e.meter_texts(answers), start=1))

    for name, clock, wanted in CASES:
        lines = rule(clock, max(wanted))
        for frame, text in wanted.items():
            assert lines[frame] == text, f"{name}: frame {frame}"


def test_settings_line_of_the_profile(p):
    assert p.settings_text == {"800x600": "Display settings: 800x600 16b @ 60Hz",
                               "1024x768": "Display settings: 1024x768 16b @ 60Hz",
                               "1280x720": "Display settings: 1280x720 16b @ 60Hz",
                               "1920x1080": "Display settings: 1920x1080 16b @ 60Hz"}[p.name]
