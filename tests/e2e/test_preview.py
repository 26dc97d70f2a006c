"""The headless preview, end to end, as a user without a display gets it:
scripts/run with DISPLAY unset builds the program, runs it on a private
headless X server and prints the path of a PNG that shows the pattern."""

import os
import re
import subprocess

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
