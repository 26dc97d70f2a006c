"""The headless preview, end to end, as a user without a display gets it:
scripts/run with DISPLAY unset builds the program, runs it on a private
headless X server and prints the path of a PNG that shows the pattern."""

import os
import re
import subprocess

import quorvane_e2e as e2e

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_preview_shows_the_pattern(p):
    out = e2e.work_directory("preview-" + p.name)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["QUORVANE_PREVIEW_DIR"] = out
    result = subprocess.run([os.path.join(ROOT, "scripts", "run"), p.name], env=env,
                            capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, f"scripts/run failed:\n{result.stdout}\n{result.stderr}"
    png = result.stdout.strip().splitlines()[-1]
    assert png == os.path.join(out, f"quorvane-{p.name}.png")
    assert os.path.getsize(png) > 0
    ppm = os.path.join(out, "preview.ppm")
    subprocess.run(["/usr/bin/convert", png, "-depth", "8", ppm], check=True)
    image = e2e.read_ppm(ppm)
    assert (image.width, image.height) == (p.width, p.height)

    # A screenshot of the screen's 16-bit pixels, widened to 8 bits by xwd's
    # colour map and ImageMagick rather than by OpenGL: it may differ by up
    # to one whole step of the 5 and 6-bit channels, twice the tolerance of
    # a frame read back from OpenGL.
    tol = tuple(2 * t for t in e2e.tolerance((5, 6, 5)))
    row0 = {image.pixel(x, 0) for x in range(p.width)}
    assert all(e2e.matches(c, e2e.CLEAR, tol) for c in row0), f"row 0: {row0}"
    # The bar: one slot wide at a slot's place.
    green = [x for x in range(p.width) if e2e.matches(image.pixel(x, 100), (0, 1, 0.5), tol)]
    assert len(green) == p.slot and green[0] % p.slot == 0 and green == list(
        range(green[0], green[0] + p.slot)), f"bar columns at row 100: {green}"
    # The ruler band, white inside the bar too.
    mid = (p.ruler_top + p.ruler_bottom) // 2
    white = [x for x in range(p.width) if e2e.matches(image.pixel(x, mid), (1, 1, 1), tol)]
    assert white == e2e.ruler_columns(p)
    # Red text in the top-left corner, and nowhere else of the first rows.
    red = {(x, y) for y in range(70) for x in range(p.width)
           if e2e.matches(image.pixel(x, y), (1, 0, 0.5), tol)
           or e2e.matches(image.pixel(x, y), (1, 1, 0.5), tol)}
    assert red and min(x for x, _ in red) >= 10 and max(x for x, _ in red) < 10 + 8 * 40
    assert re.search(r"Screenshot of quorvane-", result.stderr)
