"""A private X server for the runs: scripts/headless-x starts it (the one
place that knows how), and keeps it while its command, here a shell that
prints the display and waits for a word on its input, runs."""

import os
import subprocess

from .profiles import ROOT

HEADLESS_X = os.path.join(ROOT, "scripts", "headless-x")

# Prints DISPLAY, then holds the server until the harness says how it went:
# "ok" lets headless-x remove the server's log, anything else keeps it.
HOLD = 'echo "$DISPLAY"; read -r verdict; [ "$verdict" = ok ]'


class Server:
    """with Server("xorg", "800x600") as server: ... server.display ...

    kind "xorg" (Xorg with the dummy driver; needs root, which headless-x
    gets through sudo when not root) or "xvfb"; `sizes` are headless-x's: the start mode and
    the virtual size for Xorg, the screen size for Xvfb; `options` go to
    headless-x before them (such as a depth)."""

    def __init__(self, kind="xorg", *sizes, options=()):
        self.kind, self.sizes, self.options = kind, list(sizes), list(options)
        self.display = None
        self.process = None

    def start(self):
        command = [HEADLESS_X, self.kind, *self.options, *self.sizes, "--", "sh", "-c", HOLD]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.display = self.process.stdout.readline().strip()
        if not self.display:
            status = self.process.wait()
            raise RuntimeError(f"{' '.join(command[:-3])}: no server (status {status})")
        return self

    def stop(self, ok=True):
        if self.process is None:
            return
        try:
            self.process.stdin.write("ok\n" if ok else "failed\n")
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.wait()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, traceback):
        self.stop(ok=kind is None)
        return False

