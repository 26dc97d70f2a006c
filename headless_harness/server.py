"""A private X server for the runs: scripts/headless-x starts it (the one
place that knows how), and keeps it while its command, here a shell that
prints the display and waits for a word on its input, runs."""

import os
import select
import subprocess
import sys
import tempfile
import time

from .profiles import ROOT

HEADLESS_X = os.path.join(ROOT, "scripts", "headless-x")

# Prints DISPLAY, then holds the server until the harness says how it went:
# "ok" lets headless-x remove the server's log, anything else keeps it.
HOLD = 'echo "$DISPLAY"; read -r verdict; [ "$verdict" = ok ]'


# How long a server may take to come up (headless-x gives up on its own
# well before) and to go away once told.
START_SECONDS = float(os.environ.get("QUORVANE_SERVER_WAIT", "90"))
STOP_SECONDS = 30


class Server:
    """with Server("xorg", "800x600") as server: ... server.display ...

    kind "xorg" (Xorg with the dummy driver; needs root, which headless-x
    gets through sudo when not root) or "xvfb"; `sizes` are headless-x's:
    the start mode and the virtual size for Xorg, the screen size for Xvfb;
    `options` go to headless-x before them (such as a depth). headless-x's
    messages (such as where it kept the server's log) are passed on to
    standard error when the server stops, and are part of the error when it
    does not start."""

    def __init__(self, kind="xorg", *sizes, options=()):
        self.kind, self.sizes, self.options = kind, list(sizes), list(options)
        self.display = None
        self.process = None
        self.messages = None

    def start(self, seconds=START_SECONDS):
        command = [HEADLESS_X, self.kind, *self.options, *self.sizes, "--", "sh", "-c", HOLD]
        what = " ".join(command[:-3])
        self.messages = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.messages)
        line, deadline = b"", time.monotonic() + seconds
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                self._end()
                raise RuntimeError(f"{what}: no server within {seconds:g} s{self._told()}")
            chunk = os.read(self.process.stdout.fileno(), 256)
            if not chunk:
                status = self.process.wait()
                raise RuntimeError(f"{what}: no server (status {status}){self._told()}")
            line += chunk
        self.display = line.decode().strip()
        return self

    def _end(self):
        """Ends headless-x: the held shell's input closed, then SIGTERM, so
        that it stops its server; SIGKILL last."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        for signal_it in (self.process.terminate, self.process.kill):
            try:
                signal_it()
                self.process.wait(timeout=10)
                return
            except subprocess.TimeoutExpired:
                pass

    def _told(self):
        """What headless-x said, for an error message."""
        self.messages.seek(0)
        said = self.messages.read().decode(errors="replace").strip()
        return f"; headless-x said:\n{said}" if said else ""

    def stop(self, ok=True):
        if self.process is None:
            return
        try:
            self.process.stdin.write(b"ok\n" if ok else b"failed\n")
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.process.wait(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self._end()
        self.process = None
        self.messages.seek(0)
        said = self.messages.read()
        self.messages.close()
        if said:
            sys.stderr.write(said.decode(errors="replace"))
            sys.stderr.flush()

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, traceback):
        self.stop(ok=kind is None)
        return False
