"""The page of quorvane-read --serve in Debian's chromium at a phone's
width (serve/browser.js, through playwright-core): a photo of the sample
set uploaded, its lag and annotated picture on the page, a refused one
with its advice, the session's list, mean and downloads."""

import os
import shutil
import subprocess

from serve_run import Server, sample, truth

HERE = os.path.dirname(os.path.abspath(__file__))
# Where `npm ci` put playwright-core (scripts/test does it).
MODULES = os.environ.get("QUORVANE_NODE_MODULES", os.path.join(HERE, "serve"))
CHROMIUM = os.environ.get("QUORVANE_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
BROWSER_S = 180


def test_the_page_reads_a_photo(tmp_path):
    assert CHROMIUM, "no chromium on PATH (nor QUORVANE_CHROMIUM)"
    assert os.path.isdir(os.path.join(MODULES, "node_modules", "playwright-core")), \
        f"playwright-core is not installed in {MODULES}: npm ci --prefix {MODULES}"
    photo = "photos/clean-0003.jpg"
    server = Server(tmp_path)
    try:
        url = f"http://127.0.0.1:{server.port}/?token={server.token}"
        run = subprocess.run(
            ["node", os.path.join(HERE, "serve", "browser.js"), MODULES, CHROMIUM, url, sample(photo),
             str(truth()[photo]["lag_frames"]), sample("photos/one-0001.jpg"),
             "get both screens into the picture"],
            capture_output=True, text=True, timeout=BROWSER_S, env=dict(os.environ, TMPDIR=str(tmp_path)))
        print(run.stdout, run.stderr)
        assert run.returncode == 0, run.stdout + run.stderr
    finally:
        server.stop()
    assert os.listdir(tmp_path) == []
