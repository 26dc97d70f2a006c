"""The headless preview, end to end, as a user without a display gets it:
scripts/run with DISPLAY unset builds the program, runs it on a private
headless X server and prints the path of a PNG that shows the pattern."""

import os
import re
import subprocess

import pytest

import headless_harness as e2e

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
    image = e2e.read_image(png)
    assert (image.width, image.height) == (p.width, p.height)
    # The screenshot, judged by the oracle as a screen of the program in its
    # own mode: the bar in one slot, and every pixel as that frame shows it
    # (all but the frame-rate line, whose value is not known from outside).
    slot, faults = e2e.screen_faults(image, p)
    assert slot is not None and not faults, "\n".join(faults)
    assert re.search(r"Screenshot of quorvane-", result.stderr)


# scripts/run hands the arguments after the mode (or all, without one) to
# the program, on the current display and in the preview alike: the
# program's GLUT takes -display and cannot open that one.
@pytest.mark.parametrize("display", [":quorvane-none", None], ids=["display", "preview"])
@pytest.mark.parametrize("named", [True, False], ids=["size", "no-size"])
def test_arguments_reach_the_program(p, display, named):
    if not named and p.name != e2e.names()[0]:
        pytest.skip("without a size it is the first program")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    # The failed preview's server log is kept: here, not in /tmp.
    env["TMPDIR"] = env["QUORVANE_PREVIEW_DIR"] = e2e.work_directory(
        f"preview-arguments-{p.name}-{bool(display)}-{named}")
    result = subprocess.run([os.path.join(ROOT, "scripts", "run"), *([p.name] if named else []),
                             "-display", ":quorvane-asked"], env=env, capture_output=True,
                            text=True, timeout=900)
    assert result.returncode == 1, f"scripts/run:\n{result.stdout}\n{result.stderr}"
    assert f"quorvane-{p.name}): failed to open display ':quorvane-asked'" in result.stderr, \
        result.stderr
