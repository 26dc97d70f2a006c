"""On a desktop whose mode is larger than the profile's, the game-mode
window is the size of the desktop: the picture sits in the profile's
rectangle at its top-left corner, the part the monitor shows in the new
mode; the rest shows only the clear colour, and after q the desktop's
former mode is back."""

import headless_harness as e2e

FRAMES = [1, 2, 61, 90]

# freeglut creates the game-mode window at the mode's size and then makes it
# as large as the desktop; Mesa's buffers follow the new size from the
# second frame on. So the first frame's buffer is still the profile's size,
# while GLUT already answers the desktop's height for the window: the first
# frame's picture is placed for the larger window and only its bottom rows
# land in the smaller buffer. From the second frame on buffer and window
# agree, and every pixel is checked.
FIRST_FULL_FRAME = 2


def test_picture_at_top_left_and_mode_restored(runs, p):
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

    fields = run.first_frame()
    # The viewport's lower edge is the window's height less the profile's.
    assert fields["viewport"] == f"0,{before[1] - p.height},{p.width},{p.height}"
    tol = run.tolerance()
    faults = []
    for frame in FRAMES:
        image = e2e.read_ppm(run.frame_path(frame))
        assert (image.width, image.height) == before, (
            f"frame {frame}: window expected {before}, found {image.width}x{image.height}")
        faults += e2e.text_faults(e2e.read_texts(run.frame_path(frame, ".txt")),
                                  e2e.expected_texts(p, "Average FPS: 0.00"), f"frame {frame}")
        if frame < FIRST_FULL_FRAME:
            continue
        grid = e2e.picture_layers(p, frame, image.width, image.height,
                                  e2e.expected_texts(p, "Average FPS: 0.00"))
        faults += e2e.compare_picture(image, grid, tol, f"frame {frame}", limit=4)
        # Named checks of the corners: the bar's top row is the window's
        # second row, its bottom row the profile's last; nothing shows
        # below or right of the picture.
        x = e2e.bar_columns(p, frame)[0]
        checks = [((x, 1), (0, 1, 0.5)), ((x, 0), e2e.CLEAR),
                  ((x, p.height - 1), (0, 1, 0.5)), ((x, p.height), e2e.CLEAR),
                  ((p.width, 1), e2e.CLEAR),
                  ((image.width - 1, image.height - 1), e2e.CLEAR)]
        for (px, py), colour in checks:
            found = image.pixel(px, py)
            if not e2e.matches(found, colour, tol):
                faults.append(f"frame {frame}: pixel ({px}, {py}) expected "
                              f"{e2e.fmt_rgb(e2e.expected_bytes(colour))} found {e2e.fmt_rgb(found)}")
    assert not faults, "\n".join(faults)
