"""The picture, frame by frame, on an X server whose mode is the profile's:
clear colour, ruler band, bar, texts and where they blend."""

import re

import pytest

import headless_harness as e2e

# First, second, 60th and 61st frames, the first frame of the third sweep,
# and one in the middle of a later sweep.
FRAMES = [1, 2, 60, 61, 121, 137]


@pytest.fixture(scope="module")
def caught(request):
    """One run that catches FRAMES with the meter's clock held at 0 ms, so
    no sample is ever taken, then ends with q."""
    run = e2e.start("picture", probe={"CAPTURE": ",".join(map(str, FRAMES)), "CLOCK": "1:0"})
    try:
        run.wait_frame(FRAMES[-1])
        e2e.send_keys("q")
        status = run.wait_exit()
    finally:
        run.stop()
    assert status == 0
    frames = {f: e2e.read_ppm(run.frame_path(f)) for f in FRAMES}
    texts = {f: e2e.read_texts(run.frame_path(f, ".txt")) for f in FRAMES}
    return run, frames, texts


@pytest.fixture(scope="module")
def grids(caught):
    """For each frame caught, which passes must cover each pixel."""
    _, frames, _ = caught
    p = e2e.profile()
    texts = e2e.expected_texts(p, "Average FPS: 0.00")
    return {f: e2e.picture_layers(p, f, image.width, image.height, texts)
            for f, image in frames.items()}


def test_profile_is_requested_and_obtained(caught, p):
    run, frames, _ = caught
    assert run.log_events("display-mode") == ["display-mode 18"]
    assert run.log_events("game-mode-string") == [f"game-mode-string {p.game_mode_string}"]
    # Possible; and a program for another rate than 60 Hz asks the rate it
    # will get (GLUT_GAME_MODE_REFRESH_RATE, 5), here its own, or 1 Hz off
    # where GLUT counts the mode's rate in the whole hertz below it.
    asked = run.log_events("game-mode-get")
    assert asked[0] == "game-mode-get 1 1", asked
    if p.insists_on_rate:
        assert len(asked) == 2 and asked[1].startswith("game-mode-get 5 "), asked
        assert abs(int(asked[1].split()[2]) - p.rate) <= 1, asked
    else:
        assert len(asked) == 1, asked
    assert len(run.log_events("enter-game-mode")) == 1
    assert run.log_events("create-window") == [], "a window besides the game-mode window"
    assert run.log_events("x-create-window") == [f"x-create-window {p.width} {p.height}"]
    fields = run.first_frame()
    b = run.bits()
    assert fields["window"] == f"{p.width}x{p.height}"
    assert fields["viewport"] == f"0,0,{p.width},{p.height}"
    assert b[:3] == (5, 6, 5), f"expected a 16-bit RGB565 back buffer, found bits {b}"
    for image in frames.values():
        assert (image.width, image.height) == (p.width, p.height)


def test_callbacks_registered(caught):
    """renderFrame as display and idle callback, then onKey; nothing else."""
    run, _, _ = caught
    registered = [line.split()[1:] for line in run.log_events("register")]
    assert [what for what, _ in registered] == ["display", "idle", "keyboard"], registered
    assert registered[0][1] == registered[1][1], "display and idle callbacks differ"
    assert registered[2][1] != registered[0][1]


@pytest.mark.parametrize("frame", FRAMES)
def test_bar_is_in_slot_of_frame(caught, p, frame):
    run, frames, _ = caught
    image = frames[frame]
    tol = run.tolerance()
    slot = (frame - 1) % 60
    want = list(e2e.bar_columns(p, frame))
    # Row 100: only the clear colour and the bar.
    found = [x for x in range(p.width) if e2e.matches(image.pixel(x, 100), (0, 1, 0.5), tol)]
    assert found == want, (f"frame {frame}: bar expected in slot {slot}, columns "
                           f"{want[0]}..{want[-1]}, found green columns {found}")
    # Every row from 1 to the bottom edge, not row 0.
    for x in (want[0], want[-1]):
        rows = [y for y in range(p.height) if image.pixel(x, y)[1] > 128]
        assert rows == list(range(1, p.height)), (
            f"frame {frame}: bar column {x} expected rows 1..{p.height - 1}, "
            f"found rows {rows[:3]}..{rows[-3:]}")


def test_columns_beyond_the_sweep_are_never_covered(caught, p):
    run, frames, _ = caught
    tol = run.tolerance()
    for frame, image in frames.items():
        for x in range(60 * p.slot, p.width):
            colour = image.pixel(x, 100)
            assert e2e.matches(colour, e2e.CLEAR, tol), (
                f"frame {frame}: pixel ({x}, 100) beyond the sweep expected clear colour, "
                f"found {e2e.fmt_rgb(colour)}")


def test_ruler_band(caught, p):
    run, frames, _ = caught
    tol = run.tolerance()
    image = frames[137]
    columns = e2e.ruler_columns(p)
    # The counts of the shipped sizes, worked out by hand; a size added to
    # modes.txt is held to its profile's lines by the row check below.
    counts = {"800x600": 62, "1024x768": 61, "1280x720": 61, "1920x1080": 60, "3840x2160": 60}
    assert len(columns) == counts.get(p.size, len(p.ruler_xs))
    row = (p.ruler_top + p.ruler_bottom) // 2
    white = [x for x in range(p.width) if e2e.matches(image.pixel(x, row), (1, 1, 1), tol)]
    assert white == columns, f"frame 137 row {row}: ruler lines expected at {columns}, found {white}"
    for x in columns:
        rows = [y for y in range(p.height) if e2e.matches(image.pixel(x, y), (1, 1, 1), tol)]
        assert rows == list(e2e.ruler_rows(p)), (
            f"frame 137: ruler line at column {x} expected rows {p.ruler_top}.."
            f"{p.ruler_bottom - 1}, found {rows[:2]}..{rows[-2:]} ({len(rows)} rows)")


def test_ruler_stays_white_inside_the_bar(caught, p):
    run, frames, _ = caught
    tol = run.tolerance()
    # Frame 1 puts the bar over slot 0, frame 60 over slot 59: the first and
    # the sixtieth ruler line each fall inside it.
    for frame, x in ((1, e2e.ruler_columns(p)[0]), (60, e2e.ruler_columns(p)[59])):
        assert x in e2e.bar_columns(p, frame)
        for y in (p.ruler_top, p.ruler_bottom - 1):
            colour = frames[frame].pixel(x, y)
            assert e2e.matches(colour, (1, 1, 1), tol), (
                f"frame {frame}: ruler pixel ({x}, {y}) inside the bar expected white, "
                f"found {e2e.fmt_rgb(colour)}")
        # Just outside the band the column is bar over clear colour.
        colour = frames[frame].pixel(x, p.ruler_bottom)
        assert e2e.matches(colour, (0, 1, 0.5), tol), (
            f"frame {frame}: pixel ({x}, {p.ruler_bottom}) expected bar rgb(0,255,128), "
            f"found {e2e.fmt_rgb(colour)}")


@pytest.mark.parametrize("layers", [e2e.BAR, e2e.TEXT, e2e.TEXT | e2e.BAR, e2e.RULER,
                                    e2e.RULER | e2e.BAR, 0],
                         ids=lambda layers: e2e.layer_name(layers).replace(" ", "-"))
def test_blends_where_passes_meet(caught, grids, layers):
    """Each combination of passes that meets on screen, in a frame where it
    does, shows the additive sum of their colours."""
    run, frames, _ = caught
    tol = run.tolerance()
    seen = 0
    want = e2e.layer_colour(layers)
    run_of_layers = re.compile(re.escape(bytes([layers])) + b"+")
    for frame, image in frames.items():
        # Each run of pixels with these layers, in one piece where all its
        # pixels are alike (most of a large screen is), else pixel by pixel.
        for run_ in run_of_layers.finditer(grids[frame]):
            start, end = run_.span()
            seen += end - start
            pixels = image.data[3 * start:3 * end]
            alike = pixels == pixels[:3] * (end - start)
            for i in ([start] if alike else range(start, end)):
                x, y = i % image.width, i // image.width
                colour = image.pixel(x, y)
                assert e2e.matches(colour, want, tol), (
                    f"frame {frame}: pixel ({x}, {y}) expected {e2e.layer_name(layers)} "
                    f"{e2e.fmt_rgb(e2e.expected_bytes(want))}, found {e2e.fmt_rgb(colour)}")
    assert seen > 0, f"no frame shows {e2e.layer_name(layers)}"


@pytest.mark.parametrize("frame", FRAMES)
def test_whole_frame(caught, grids, frame):
    """Every pixel of the frame, against the picture it must be."""
    run, frames, _ = caught
    bad = e2e.compare_picture(frames[frame], grids[frame], run.tolerance(), f"frame {frame}")
    assert not bad, "\n".join(bad)


@pytest.mark.parametrize("frame", FRAMES)
def test_texts_drawn(caught, p, frame):
    _, _, texts = caught
    faults = e2e.text_faults(texts[frame], e2e.expected_texts(p, "Average FPS: 0.00"),
                             f"frame {frame}")
    assert not faults, "\n".join(faults)


# OpenGL enums as the probe logs them.
GL_BLEND, GL_DEPTH_TEST = "0x0BE2", "0x0B71"
GL_SRC_ALPHA, GL_ONE = "0x0302", "0x0001"
GL_COLOR_AND_DEPTH_BUFFER_BITS = "0x4100"
GL_MODELVIEW, GL_PROJECTION = "0x1700", "0x1701"
GL_LINES, GL_QUADS = "0x0001", "0x0007"


def test_render_state_and_call_order(runs, p):
    """What no pixel can tell apart, since every colour has alpha 1 and
    additive blending gives the same sum in any order: the render state set
    once, after entering game mode and before the callbacks are registered,
    and every frame's clear of both buffers, projection, passes in the order
    ruler, status, bar, then the flush before the swap."""
    traced = 3
    run = runs(probe={"TRACE": traced, "QUIT_AFTER": traced + 1})
    assert run.wait_exit() == 0
    lines = [line for line in run.log_lines()
             if line.split(" ", 1)[0] in ("gl", "enter-game-mode", "register")]

    start = lines.index(next(l for l in lines if l.startswith("enter-game-mode")))
    first_clear = lines.index(f"gl glClear {GL_COLOR_AND_DEPTH_BUFFER_BITS}")
    # Before the first frame: the render state, then the callbacks. GLUT's
    # own handling of the window's first configure event may set the
    # viewport too; that is GLUT's, not the program's.
    before = [l for l in lines[start + 1:first_clear] if not l.startswith("gl glViewport")]
    # One function serves as both display and idle callback.
    callbacks = {l.split()[1]: l.split()[2] for l in before if l.startswith("register")}
    assert callbacks.get("display") is not None and callbacks.get("display") == callbacks.get("idle"), \
        f"expected one function as display and idle callback, found {callbacks}"
    names = [" ".join(l.split()[:2]) if l.startswith("register") else l for l in before]
    assert names == [
        "gl glClearColor 0 0 0.5 0",
        "gl glClearDepth 1",
        f"gl glEnable {GL_BLEND}",
        f"gl glDisable {GL_DEPTH_TEST}",
        f"gl glBlendFunc {GL_SRC_ALPHA} {GL_ONE}",
        "register display",
        "register idle",
        "register keyboard",
    ], "expected the render state once, then the display, idle and keyboard callbacks; found:\n" + \
        "\n".join(before)

    frame = [
        f"gl glClear {GL_COLOR_AND_DEPTH_BUFFER_BITS}",
        f"gl glViewport 0 0 {p.width} {p.height}",
        f"gl glMatrixMode {GL_PROJECTION}",
        "gl glLoadIdentity",
        f"gl gluOrtho2D 0 {p.width} {p.height} 0",
        f"gl glMatrixMode {GL_MODELVIEW}",
        f"gl glBegin {GL_LINES}",
        "gl glColor3f 1 1 1",
        f"gl glEnd vertices={2 * len(p.ruler_xs)}",
        "gl glColor4f 1 0 0 1",
        "gl glRasterPos2i 10 24",
        "gl glRasterPos2i 10 40",
        "gl glRasterPos2i 10 56",
        "gl glColor3f 0 1 0",
        f"gl glBegin {GL_QUADS}",
        "gl glEnd vertices=4",
        "gl glFlush",
    ]
    rest = lines[first_clear:]
    for n in range(1, traced + 1):
        swap = rest.index(f"gl swap {n}")
        found = rest[:swap]
        assert found == frame, f"frame {n}: expected the calls\n" + "\n".join(frame) + \
            "\nfound\n" + "\n".join(found)
        rest = rest[swap + 1:]
    assert rest == [], "traced calls after the last traced frame:\n" + "\n".join(rest)
