"""A running program: the real built (or installed) program, optionally
with the frame probe preloaded, under valgrind or on a set of CPUs; keys,
quitting, its exit status and the probe's records."""

import os
import re
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field

from . import oracle
from .probe import read_follow, read_summary
from .profiles import probe_path, program_path
from .x11 import X_CLIENT_SECONDS

WAIT_SECONDS = float(os.environ.get("QUORVANE_E2E_WAIT", "60"))


@dataclass
class Run:
    """One run of a program, its files (standard output and error, the
    probe's records) in `directory`."""
    directory: str
    process: subprocess.Popen
    args: list = field(default_factory=list)
    status: object = None
    display: str = None

    def path(self, name):
        return os.path.join(self.directory, name)

    def frame_path(self, frame, suffix=".ppm"):
        return self.path("frame-%08d%s" % (frame, suffix))

    def log_lines(self):
        try:
            with open(self.path("probe.log")) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def log_events(self, name):
        return [line for line in self.log_lines() if line.split(" ", 1)[0] == name]

    def first_frame(self):
        """The probe's first-frame fields: window, viewport, bits."""
        [line] = self.log_events("first-frame")
        return dict(kv.split("=") for kv in line.split()[1:])

    def bits(self):
        """The frame buffer's red, green, blue and alpha bits."""
        return tuple(int(b) for b in self.first_frame()["bits"].split(","))

    def tolerance(self):
        """What a read-back frame may differ by, from the buffer's bits."""
        return oracle.tolerance(self.bits())

    def wait_for(self, condition, what, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            if self.process.poll() is not None and not condition():
                raise AssertionError(f"the program ended (status {self.process.returncode}) "
                                     f"while waiting for: {what}; files in {self.directory}")
            time.sleep(0.02)
        raise AssertionError(f"timed out waiting for: {what}; files in {self.directory}")

    def wait_frame(self, frame):
        self.wait_for(lambda: os.path.exists(self.frame_path(frame, ".txt")),
                      f"frame {frame} to be caught")

    def wait_exit(self, seconds=WAIT_SECONDS):
        try:
            self.status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {seconds} s; "
                                 f"files in {self.directory}")
        return self.status

    def running(self):
        return self.process.poll() is None

    def keys(self, *keys):
        send_keys(*keys, display=self.display)

    def quit(self, seconds=WAIT_SECONDS):
        """Presses q and returns the exit status."""
        self.keys("q")
        return self.wait_exit(seconds)

    def stdout(self):
        with open(self.path("stdout"), "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.path("stderr"), "rb") as f:
            return f.read()

    def summary(self):
        """Follow mode's summary: frames, seconds, fps."""
        return read_summary(self.path("summary.txt"))

    def follow_faults(self, p, limit=20):
        """Follow mode's records of every frame, judged by the oracle:
        (frames judged, fault lines)."""
        records = read_follow(self.path("follow.log"))
        return oracle.follow_faults(p, records, self.tolerance(), limit)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def work_directory(name, base=None):
    base = base or os.environ.get("QUORVANE_E2E_WORK") or os.path.join("/tmp", "quorvane-e2e")
    path = os.path.join(base, re.sub(r"[^A-Za-z0-9_.-]+", "_", name))
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def start(name, args=(), probe=None, env=None, with_probe=True, program=None, display=None,
          wrapper=(), cpus=None, preload=(), directory=None, preexec_fn=None):
    """Starts the program (default: the one under test) with its files in a
    fresh work directory `name`.

    probe: QUORVANE_PROBE_* settings without the prefix; with_probe=False
    runs it without the probe. env: variables to set (None: unset).
    display: the X display (default DISPLAY). wrapper: a command the program
    runs under (valgrind ...). cpus: a CPU list for taskset. preload: more
    libraries to preload. preexec_fn: runs in the child before the program
    (as in subprocess.Popen)."""
    directory = directory or work_directory(name)
    e = dict(os.environ)
    for k in list(e):
        if k.startswith("QUORVANE_PROBE_"):
            del e[k]
    preloads = list(preload)
    if with_probe:
        preloads.append(probe_path())
        e["QUORVANE_PROBE_DIR"] = directory
        for k, v in (probe or {}).items():
            e["QUORVANE_PROBE_" + k] = str(v)
    if preloads:
        e["LD_PRELOAD"] = ":".join(preloads + ([e["LD_PRELOAD"]] if e.get("LD_PRELOAD") else []))
    if display:
        e["DISPLAY"] = display
    for k, v in (env or {}).items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = str(v)
    argv = [program or program_path(), *args]
    command = [*(["taskset", "-c", cpus] if cpus else []), *wrapper, *argv]
    out = open(os.path.join(directory, "stdout"), "wb")
    err = open(os.path.join(directory, "stderr"), "wb")
    process = subprocess.Popen(command, env=e, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                               preexec_fn=preexec_fn)
    out.close()
    err.close()
    return Run(directory=directory, process=process, args=argv,
               display=display or os.environ.get("DISPLAY"))


def send_keys(*keys, display=None):
    env = dict(os.environ)
    if display:
        env["DISPLAY"] = display
    subprocess.run(["xdotool", "key", "--delay", "20", *keys], env=env, check=True,
                   stdout=subprocess.DEVNULL, timeout=X_CLIENT_SECONDS)
