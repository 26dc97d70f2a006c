"""On a desktop whose mode is larger than the profile's, the game-mode
window is the size of the screen: the picture sits in the profile's
rectangle at its lower-left corner, the rest shows only the clear colour,
and after q the desktop's former mode is back."""

import headless_harness as e2e

FRAMES = [1, 2, 61, 90]

# freeglut creates the game-mode window at the mode's size and only then
# makes it as large as the screen; Mesa's buffers follow the new size from
# the second frame on. So the first frame's buffer is still the profile's
# size, and outside it nothing has been drawn yet: only the profile's
# rectangle of frame 1 is checked.
FIRST_FULL_FRAME = 2


def lower_left(image, grid, width, height):
    """The width x height rectangle at the lower-left corner of an image and
    of its layer grid."""
    top = image.height - height
    data = b"".join(image.data[(top + y) * image.width * 3:((top + y) * image.width + width) * 3]
                    for y in range(height))
    layers = bytearray().join(grid[(top + y) * image.width:(top + y) * image.width + width]
                              for y in range(height))
    return e2e.Image(width, height, data), layers


def test_picture_at_lower_left_and_mode_restored(runs, p):
    before = e2e.current_mode()
    assert before[0] > p.width and before[1] > p.height, f"the desktop is only {before}"
    run = runs(probe={"CAPTURE": ",".join(map(str, FRAMES)), "CLOCK": "1:0"})
    run.wait_frame(FRAMES[-1])
    during = e2e.current_mode()
    e2e.send_keys("q")
    assert run.wait_exit() == 0
    after = e2e.current_mode()
    assert during == (p.width, p.height), f"mode while running expected {p.width}x{p.height}, found {during}"
    assert after == before, f"mode after the exit expected {before}, found {after}"

    [first] = run.log_events("first-frame")
    fields = dict(kv.split("=") for kv in first.split()[1:])
    assert fields["viewport"] == f"0,0,{p.width},{p.height}"
    tol = e2e.tolerance(int(b) for b in fields["bits"].split(","))
    faults = []
    for frame in FRAMES:
        image = e2e.read_ppm(run.frame_path(frame))
        assert (image.width, image.height) == before, (
            f"frame {frame}: window expected {before}, found {image.width}x{image.height}")
        grid = e2e.picture_layers(p, frame, image.width, image.height,
                                  e2e.expected_texts(p, "Average FPS: 0.00"))
        faults += e2e.text_faults(e2e.read_texts(run.frame_path(frame, ".txt")),
                                  e2e.expected_texts(p, "Average FPS: 0.00"), f"frame {frame}")
        if frame < FIRST_FULL_FRAME:
            image, grid = lower_left(image, grid, p.width, p.height)
        faults += e2e.compare_picture(image, grid, tol, f"frame {frame}", limit=4)
        if frame < FIRST_FULL_FRAME:
            continue
        # Named checks of the corners: the bar's top row sits height - 1 rows
        # above the window's bottom, and nothing shows above or right of it.
        top = image.height - p.height
        x = e2e.bar_columns(p, frame)[0]
        checks = [((x, top + 1), (0, 1, 0.5)), ((x, top), e2e.CLEAR),
                  ((x, top - 1), e2e.CLEAR), ((x, image.height - 1), (0, 1, 0.5)),
                  ((p.width, image.height - 1), e2e.CLEAR),
                  ((image.width - 1, 0), e2e.CLEAR)]
        for (px, py), colour in checks:
            found = image.pixel(px, py)
            if not e2e.matches(found, colour, tol):
                faults.append(f"frame {frame}: pixel ({px}, {py}) expected "
                              f"{e2e.fmt_rgb(e2e.expected_bytes(colour))} found {e2e.fmt_rgb(found)}")
    assert not faults, "\n".join(faults)
