"""The headless harness's subcommands; scripts/ and bench/ build first and
then run one of them. scripts/harness SUBCOMMAND --help (from any
directory; python3 -m headless_harness with the checkout on PYTHONPATH)."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from . import oracle
from .program import start, work_directory
from .screen import save_png, screenshot
from .server import Server
from .profiles import ROOT, names, profile_of
from .x11 import window_mapped


class Failure(Exception):
    """A run that did not go as it must: the message says what."""


def note(*words):
    """Progress on standard error, when that is a terminal."""
    if sys.stderr.isatty():
        print(*words, file=sys.stderr, flush=True)


def ended_or_quit(run, what, seconds=30):
    """Presses q and checks that the program ended with status 0."""
    if not run.running():
        raise Failure(f"{what} ended by itself with status {run.wait_exit()}: "
                      f"{(run.stdout() + run.stderr()).decode(errors='replace')}")
    try:
        status = run.quit(seconds)
    except AssertionError:
        run.stop()
        raise Failure(f"{what} did not end on q")
    if status != 0:
        raise Failure(f"{what} ended with status {status} after q: "
                      f"{run.stderr().decode(errors='replace')[-2000:]}")


def watch_screen(run, p, shots=200, slots=2, keep=None):
    """Screenshots until they have shown the bar in `slots` different slots
    (so frames are being presented), each judged by the oracle. Returns
    {slot: xwd file} of the first screenshot of each slot, in run's files."""
    seen = {}
    for shot in range(shots):
        if not run.running():
            raise Failure(f"the program ended (status {run.wait_exit()}) while watched: "
                          f"{run.stderr().decode(errors='replace')[-2000:]}")
        path = run.path(f"shot-{shot}.xwd")
        image = screenshot(run.display, path)
        if image is None:
            time.sleep(0.1)
            continue
        slot, faults = oracle.screen_faults(image, p)
        if slot is None and faults == ["no bar on the screen"]:
            os.unlink(path)
            time.sleep(0.1)
            continue
        if faults:
            raise Failure("\n".join(faults[:8]) + f"\n(screenshot {path})")
        if slot in seen or (keep and slot not in keep):
            os.unlink(path)
        else:
            seen[slot] = path
        if len(seen) >= slots:
            return seen
    raise Failure(f"after {shots} screenshots the bar was seen in slots {sorted(seen)} only")


# ---------------------------------------------------------------- preview

def preview_png(build, size, png, args=()):
    """A screenshot of one program on Xorg in its mode, as a PNG: about
    1.5 s after the pattern first shows (so the frame rate shown is a
    measured one), and judged by the oracle."""
    p = profile_of(size)
    work = tempfile.mkdtemp(prefix="quorvane-preview.")
    try:
        with Server("xorg", profile_of(size).server_mode) as server:
            run = start("preview", args=args, with_probe=False, display=server.display,
                        program=os.path.join(build, "src", f"quorvane-{size}"), directory=work)
            watch_screen(run, p, shots=150, slots=1)
            time.sleep(1.5)
            shots = watch_screen(run, p, shots=20, slots=1)
            ended_or_quit(run, f"quorvane-{size}")
        save_png("xwd:" + next(iter(shots.values())), png)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cmd_preview(a):
    """The whole screen of one program, as a PNG, about 1.5 s after the
    pattern first shows; its path is the last line on standard output."""
    os.makedirs(a.out, exist_ok=True)
    png = os.path.join(os.path.abspath(a.out), f"quorvane-{a.size}.png")
    if os.path.exists(png):
        os.unlink(png)
    preview_png(a.build, a.size, png, a.args)
    print(f"Screenshot of quorvane-{a.size}:", file=sys.stderr)
    print(png)


def cmd_screenshots(a):
    """The pictures in docs/: every program's whole screen, and reading-slots.png,
    two screens of the 800x600 program with the bar in slot 14 and in slot
    12, as a photo of a reference display and of a projector two frames
    behind it would show them, cut to the ruler band with captions."""
    docs = os.path.join(ROOT, "docs")
    for size in names():
        preview_png(a.build, size, os.path.join(docs, f"quorvane-{size}.png"))
        print(f"docs/quorvane-{size}.png")
    p = profile_of("800x600")
    work = tempfile.mkdtemp(prefix="quorvane-screenshots.")
    try:
        with Server("xorg", "800x600") as server:
            run = start("slots", with_probe=False, display=server.display, directory=work,
                        program=os.path.join(a.build, "src", "quorvane-800x600"))
            shots = watch_screen(run, p, shots=2000, slots=2, keep={12, 14})
            ended_or_quit(run, "quorvane-800x600")
        convert = "/usr/bin/convert"

        def caption(text, out):
            subprocess.run([convert, "-background", "#202020", "-fill", "white", "-font",
                            "DejaVu-Sans", "-pointsize", "17", "-size", "784x34", "-gravity",
                            "west", "label:" + text, "-bordercolor", "#202020", "-border", "8x0",
                            out], check=True)
        caption("Reference display: 14 ruler lines left of the bar, the 15th inside it: slot 14",
                f"{work}/c14.png")
        caption("Projector: 12 lines left of the bar: slot 12.   "
                "14 − 12 = 2 frames = 2 × 16.7 ms = 33 ms", f"{work}/c12.png")
        subprocess.run([convert, f"{work}/c14.png", "(", shots[14], "-crop", "800x160+0+220",
                        "+repage", ")", f"{work}/c12.png", "(", shots[12], "-crop",
                        "800x160+0+220", "+repage", ")", "-append", f"{work}/reading.png"],
                       check=True)
        save_png(f"{work}/reading.png", os.path.join(docs, "reading-slots.png"))
        print("docs/reading-slots.png")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- package check

def cmd_installed(a):
    """An installed program from the PATH on Xorg in its own mode: presents
    frames (the bar seen in two slots, each screenshot judged), ends with 0
    on q."""
    p = profile_of(a.size)
    work = work_directory(f"installed-{a.size}", base=tempfile.gettempdir())
    with Server("xorg", profile_of(a.size).server_mode) as server:
        run = start(a.program, with_probe=False, program=a.program, display=server.display,
                    directory=work)
        seen = watch_screen(run, p)
        ended_or_quit(run, a.program)
    shutil.rmtree(work, ignore_errors=True)
    print(f"bar in slots {' and '.join(map(str, seen))}")


def cmd_no_mode(a):
    """A program on Xvfb, which has no VidMode extension: the one line on
    standard output and status 1."""
    work = work_directory("no-mode", base=tempfile.gettempdir())
    with Server("xvfb") as server:
        run = start("no-mode", with_probe=False, program=a.program, display=server.display,
                    directory=work)
        status = run.wait_exit()
    found = (status, run.stdout())
    shutil.rmtree(work, ignore_errors=True)
    if found != (1, b"The select mode is not available\n"):
        raise Failure(f"expected status 1 and the one line, found {found}")


# ---------------------------------------------------------------- memcheck

VALGRIND = ["valgrind", "--tool=memcheck", "--error-exitcode=0", "--leak-check=full",
            "--show-leak-kinds=definite,indirect,possible", "--errors-for-leak-kinds=definite",
            "--track-origins=yes", "--num-callers=40", "--child-silent-after-fork=yes",
            "--suppressions=" + os.path.join(ROOT, "tests", "valgrind", "driver.supp"),
            "--gen-suppressions=all"]


def own_blocks(log, sources):
    """The error and leak blocks of a valgrind log that are the program's
    own: walking the stack from the innermost frame, the first frame that
    is neither valgrind's allocator nor the C or C++ library (which the
    program calls for formatting) is in one of the program's source files.
    A first frame in GLUT, Mesa, Xlib or the loader makes it theirs, even
    though main() is further down."""
    own_frame = re.compile(r"\((%s):[0-9]+\)" % "|".join(re.escape(s) for s in sources))

    def decide(line):
        if own_frame.search(line):
            return "own"
        if re.search(r"vgpreload_|/libc\.so|/libstdc\+\+\.so|/libm\.so", line):
            return ""
        if re.search(r"\(in /", line) or re.search(r": \?\?\?$|: 0x[0-9A-F]+: \?\?\?", line):
            return "library"
        if re.search(r"\([A-Za-z0-9_.+-]+\.(c|S|h|cc):[0-9]+\)$", line):
            return ""  # C library sources
        return "library"

    blocks, block, verdict = [], [], ""
    for line in log.splitlines():
        if re.match(r"==[0-9]+==    (at|by) ", line):
            block.append(line)
            verdict = verdict or decide(line)
        elif re.match(r"==[0-9]+== ", line):
            if verdict == "own":
                blocks.append("\n".join(block))
            block, verdict = [line], ""
    if verdict == "own":
        blocks.append("\n".join(block))
    return blocks


def cmd_memcheck(a):
    """Each program under valgrind's memcheck on Xorg in its mode for a
    while, ended with q; fails on any error or leak of the program's own
    code. Errors wholly inside the driver, GLUT or the X libraries are
    counted only; tests/valgrind/driver.supp silences the known ones."""
    sources = sorted(f for _, _, files in os.walk(os.path.join(ROOT, "src")) for f in files
                     if f.endswith((".cpp", ".h")))
    failed = False
    for size in a.sizes or names():
        log = os.path.join(a.build, f"quorvane-{size}.valgrind.log")
        work = work_directory(f"memcheck-{size}", base=a.build)
        note(f"quorvane-{size} under valgrind ...")
        with Server("xorg", profile_of(size).server_mode) as server:
            run = start("memcheck", with_probe=False, display=server.display, directory=work,
                        program=os.path.join(a.build, "src", f"quorvane-{size}"),
                        wrapper=[*VALGRIND, "--log-file=" + log])
            # Valgrind runs the software renderer some fifty times slower:
            # wait for the game-mode window before the time starts.
            run.wait_for(lambda: window_mapped(server.display), "the game-mode window", 120)
            time.sleep(a.seconds)
            try:
                status = run.quit(120)
            except AssertionError:
                run.stop()
                status = "none (did not end on q)"
        text = open(log).read() if os.path.exists(log) else ""
        own = own_blocks(text, sources)
        errors = re.findall(r"ERROR SUMMARY: ([0-9]+) errors", text)
        lost = re.findall(r"definitely lost: ([0-9,]+) bytes", text)
        print(f"quorvane-{size}: exit status {status}; {errors[-1] if errors else '?'} errors "
              f"in all (driver included), {lost[-1] if lost else 0} bytes definitely lost")
        if status != 0:
            print(f"  the program did not end with status 0 on q; log: {log}", file=sys.stderr)
            failed = True
        if not errors:
            print(f"  valgrind wrote no summary; log: {log}", file=sys.stderr)
            failed = True
        if own:
            print("  errors or leaks in the program's own code:", file=sys.stderr)
            print("\n".join(own), file=sys.stderr)
            failed = True
        else:
            print("  none in the program's own code")
    return 1 if failed else 0


# ---------------------------------------------------------------- benchmark

def bench_one(a, program, display, out, env=None):
    """One measured run: the frame counter preloaded, the figures it writes
    after its warm-up and window, then q. Returns the figures."""
    directory = work_directory(os.path.basename(out), base=os.path.dirname(out))
    figures = os.path.join(directory, "figures")
    run = start("bench", with_probe=False, program=program, display=display,
                directory=directory, cpus=a.cpus,
                preload=[os.path.join(a.build, "bench", "libquorvane_frame_counter.so")],
                env={"QUORVANE_BENCH_OUT": figures, "QUORVANE_BENCH_START": "%.6f" % time.time(),
                     "QUORVANE_BENCH_WARMUP_MS": int(a.warmup * 1000),
                     "QUORVANE_BENCH_WINDOW_MS": int(a.seconds * 1000), **(env or {})})
    try:
        run.wait_for(lambda: os.path.exists(figures), f"figures of {program}",
                     a.warmup + a.seconds + 30)
    except AssertionError as e:
        run.stop()
        raise Failure(f"{e}: {run.stderr().decode(errors='replace')[-2000:]}")
    ended_or_quit(run, os.path.basename(program))
    with open(figures) as f:
        v = {k: float(x) for k, x in (line.split() for line in f)}
    return {"fps": v["frames"] / v["seconds"], "cpu_ms": v["cpu_seconds"] * 1000 / v["frames"],
            "rss_mib": v["peak_rss_kb"] / 1024, "first_ms": v["first_frame_ms"]}


def machine_line(a):
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), "unknown CPU")
    mesa = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libgl1-mesa-dri"],
                          capture_output=True, text=True).stdout or "unknown"
    threads = os.environ.get("LP_NUM_THREADS", "unset (one per CPU)")
    return (f"machine: {os.cpu_count()} CPUs, {cpu}; Mesa {mesa}; LP_NUM_THREADS={threads}"
            + (f"; CPUs {a.cpus}" if a.cpus else ""))


def cmd_bench(a):
    """For each size, on one Xorg in that mode, the real program and the
    reference (the same start-up, frames that only clear and swap) in turn,
    A B A B; prints medians: frame rate, CPU time per frame (every thread of
    the process, llvmpipe's included), peak resident memory, exec to first
    frame, and the headroom over a 60 Hz refresh. Judges nothing."""
    if a.threads is not None:
        os.environ["LP_NUM_THREADS"] = str(a.threads)
    print("Quorvane benchmark: Xorg dummy driver, depth 16, Mesa llvmpipe")
    print(machine_line(a))
    print(f"runs: {a.runs} of each program, alternated; {a.warmup:g} s warm-up, "
          f"{a.seconds:g} s measured\n")
    work = tempfile.mkdtemp(prefix="quorvane-bench.")
    results = {}
    try:
        for size in a.sizes or names():
            programs = {"program": os.path.join(a.build, "src", f"quorvane-{size}"),
                        "reference": os.path.join(a.build, "bench", f"quorvane-reference-{size}")}
            with Server("xorg", profile_of(size).server_mode) as server:
                for i in range(a.runs):
                    for label, program in programs.items():
                        note(f"{size} {label} run {i + 1} of {a.runs}")
                        results.setdefault((size, label), []).append(
                            bench_one(a, program, server.display, f"{work}/{size}.{label}.{i}"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%-9s  %-10s  %9s  %-13s  %13s  %13s  %15s  %15s" % (
        "size", "program", "fps", "fps min-max", "CPU ms/frame", "peak RSS MiB",
        "first frame ms", "x 60 Hz frame"))
    for size in a.sizes or names():
        med = {}
        for label in ("program", "reference"):
            rs = results[(size, label)]
            m = {k: statistics.median(r[k] for r in rs) for k in rs[0]}
            fps = [r["fps"] for r in rs]
            med[label] = m["fps"]
            print("%-9s  %-10s  %9.1f  %-13s  %13.3f  %13.1f  %15.0f  %15.1f" % (
                size, label, m["fps"], "%.0f-%.0f" % (min(fps), max(fps)), m["cpu_ms"],
                m["rss_mib"], m["first_ms"], m["fps"] / 60))
        print("%-9s  ratio program / reference (median fps): %.2f" % (
            size, med["program"] / med["reference"]))
    print("\nfps: median frame rate; x 60 Hz frame: how many times the median frame time "
          "fits into 1/60 s.")
    return 0


def cmd_profile(a):
    """Where a frame's time goes, with llvmpipe rendering on the program's
    own thread (LP_NUM_THREADS=0 unless --threads says otherwise), so that
    the CPU time per frame is the whole frame: the program, the program
    without each of its passes and the reference, in alternated rounds
    (medians); then a perf profile of the program and the reference by
    library. Judges nothing."""
    os.environ["LP_NUM_THREADS"] = str(a.threads)
    print("Quorvane frame profile: Xorg dummy driver, depth 16, Mesa llvmpipe, "
          f"LP_NUM_THREADS={a.threads}")
    print(f"{a.runs} alternated rounds; {a.warmup:g} s warm-up, {a.seconds:g} s measured; medians")
    work = tempfile.mkdtemp(prefix="quorvane-profile.")
    try:
        for size in a.sizes or names():
            variants = {"program": f"src/quorvane-{size}",
                        "without-ruler": f"bench/quorvane-{size}-without-ruler",
                        "without-status": f"bench/quorvane-{size}-without-status",
                        "without-bar": f"bench/quorvane-{size}-without-bar",
                        "reference": f"bench/quorvane-reference-{size}"}
            results, perf = {}, {}
            with Server("xorg", profile_of(size).server_mode) as server:
                for i in range(a.runs):
                    for label, program in variants.items():
                        note(f"{size} {label} round {i + 1} of {a.runs}")
                        results.setdefault(label, []).append(bench_one(
                            a, os.path.join(a.build, program), server.display,
                            f"{work}/{size}.{label}.{i}"))
                if shutil.which("perf"):
                    for label in ("program", "reference"):
                        perf[label] = perf_libraries(a, variants[label], server.display, work)
            print("\n%-9s  %-15s  %14s  %18s  %9s" % (size, "build", "CPU ms/frame",
                                                      "vs program, ms", "fps"))
            base = statistics.median(r["cpu_ms"] for r in results["program"])
            for label, rs in results.items():
                cpu = statistics.median(r["cpu_ms"] for r in rs)
                print("%-9s  %-15s  %14.3f  %+18.3f  %9.0f" % (
                    "", label, cpu, cpu - base, statistics.median(r["fps"] for r in rs)))
            for label, lines in perf.items():
                print(f"  perf, {label}: share of samples by library")
                for line in lines:
                    print("    " + line)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def perf_libraries(a, program, display, work):
    directory = work_directory("perf", base=work)
    run = start("perf", with_probe=False, program=os.path.join(a.build, program),
                display=display, directory=directory)
    time.sleep(1.5)
    data = os.path.join(directory, "perf.data")
    subprocess.run(["perf", "record", "-F", "2000", "-p", str(run.process.pid), "-o", data,
                    "--", "sleep", "2"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ended_or_quit(run, program)
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso",
                             "-g", "none", "--stdio"], capture_output=True, text=True).stdout
    return [re.sub(r"tid [0-9]+", "", line).strip() for line in report.splitlines()
            if re.match(r"^ +[0-9.]+%", line)][:5]


# ---------------------------------------------------------------- endurance

# How long a program may go without presenting a frame before an endurance
# run gives up on it (a 4K frame drawn in software takes well under 1 s).
STALL_SECONDS = float(os.environ.get("QUORVANE_STALL_SECONDS", "60"))

def cmd_endurance(a):
    """Each program presents FRAMES consecutive frames on Xorg in its mode
    and is then ended through its own q handling (the probe calls its key
    callback). The probe records one row of every frame, its texts and the
    clock it was answered; the oracle judges every frame: the bar in slot
    (n - 1) mod 60 and nowhere else, so no slot is skipped or repeated, and
    the three texts exactly right. Resident memory is sampled twice a
    second. Fails on a faulty or missing frame, a wrong exit status, or
    memory growth after the warm-up of more than --rss-slack kB."""
    probe = os.path.join(a.build, "headless_harness", "frame_probe", "libquorvane_frame_probe.so")
    os.environ["QUORVANE_FRAME_PROBE"] = probe
    print("Quorvane endurance run: Xorg dummy driver, depth 16, Mesa llvmpipe; "
          f"LP_NUM_THREADS={os.environ.get('LP_NUM_THREADS', 'unset (one per CPU)')}")
    print(f"{a.frames} frames per program, every frame followed; resident memory settled "
          f"after {a.warmup:g} s\n")
    failed = False
    for size in a.sizes or names():
        p = profile_of(size)
        directory = work_directory(f"run-{size}", base=a.build)
        with Server("xorg", profile_of(size).server_mode) as server:
            began = time.monotonic()
            run = start("endurance", program=os.path.join(a.build, "src", f"quorvane-{size}"),
                        probe={"FOLLOW": 1, "QUIT_AFTER": a.frames}, display=server.display,
                        directory=directory)
            samples = []
            # A program that stops presenting frames but stays alive would
            # keep this loop going for ever: the follow log grows with every
            # frame, so a log that has not grown for STALL_SECONDS ends it.
            grown, size_seen, stalled = time.monotonic(), -1, False
            while run.running():
                try:
                    with open(f"/proc/{run.process.pid}/status") as f:
                        rss = next(int(line.split()[1]) for line in f
                                   if line.startswith("VmRSS:"))
                    samples.append((time.monotonic() - began, rss))
                except (OSError, StopIteration):
                    pass
                try:
                    logged = os.path.getsize(run.path("follow.log"))
                except OSError:
                    logged = -1
                if logged != size_seen:
                    grown, size_seen = time.monotonic(), logged
                elif time.monotonic() - grown > STALL_SECONDS:
                    stalled = True
                    run.stop()
                    break
                note(f"quorvane-{size}: {time.monotonic() - began:.0f} s")
                time.sleep(0.5)
            status = run.wait_exit()
        summary = run.summary() if os.path.exists(run.path("summary.txt")) else {}
        if stalled:
            # Killed in the middle of a record: the log is not judged.
            frames, faults = 0, []
        else:
            frames, faults = run.follow_faults(p) if os.path.exists(run.path("follow.log")) \
                else (0, ["no records"])
        after = [r for t, r in samples if t >= a.warmup]
        settled, highest, last = (after[0], max(after), after[-1]) if after else (0, 0, 0)
        print(f"quorvane-{size}:")
        print(f"  frames presented and followed  {frames} of {a.frames}")
        total = re.match(r"\.\.\. ([0-9]+) faults in all", faults[-1]) if faults else None
        print(f"  faults (skip, repeat, text)    {total.group(1) if total else len(faults)}"
              + (f"; first: {faults[0]}" if faults else ""))
        print(f"  time, frame rate               {summary.get('seconds', '?')} s, "
              f"{summary.get('fps', '?')} fps (following costs a read-back per frame)")
        print(f"  resident memory after warm-up  {settled} kB")
        print(f"  highest after warm-up, at end  {highest} kB, {last} kB "
              f"(growth {highest - settled} kB)")
        print(f"  exit status on q               {status}")
        if stalled:
            print(f"  no frame presented for {STALL_SECONDS} s: the program was stopped")
        bad = [what for what, wrong in (("stalled", stalled), ("status", status != 0),
                                        ("frames", frames != a.frames),
                                        ("faults", bool(faults)),
                                        ("no-memory-samples", settled == 0),
                                        ("memory-growth", highest - settled > a.rss_slack))
               if wrong]
        if bad:
            print(f"  FAILED: {' '.join(bad)} (files in {directory})")
            failed = True
        else:
            print("  ok")
    return 1 if failed else 0


# ---------------------------------------------------------------- command line

def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/harness", description=__doc__)
    sub = parser.add_subparsers(dest="command", required=True)

    def command(name, function, build=True):
        summary = " ".join(function.__doc__.split()).split(": ")[0].split(". ")[0]
        c = sub.add_parser(name, help=summary, description=function.__doc__)
        c.set_defaults(function=function)
        if build:
            c.add_argument("--build", required=True, help="the build folder")
        return c

    c = command("preview", cmd_preview)
    c.add_argument("size", metavar="NAME", help="the program quorvane-NAME")
    c.add_argument("--out", required=True, help="folder for the PNG")
    c.add_argument("args", nargs=argparse.REMAINDER, help="arguments for the program")
    command("screenshots", cmd_screenshots)
    c = command("installed", cmd_installed, build=False)
    c.add_argument("program")
    c.add_argument("size", metavar="NAME", help="the program quorvane-NAME")
    c = command("no-mode", cmd_no_mode, build=False)
    c.add_argument("program")
    c = command("memcheck", cmd_memcheck)
    c.add_argument("--seconds", type=float, default=5, help="time before q (5)")
    c.add_argument("--sizes", nargs="*", help="the programs to run, NAME of quorvane-NAME (every program of modes.txt)")
    for name, function, runs, seconds, threads in (("bench", cmd_bench, 7, 3, None),
                                                   ("profile", cmd_profile, 3, 2, 0)):
        c = command(name, function)
        c.add_argument("--runs", "--rounds", type=int, default=runs,
                       help=f"runs of each program ({runs})")
        c.add_argument("--seconds", type=float, default=seconds,
                       help=f"measured seconds ({seconds})")
        c.add_argument("--warmup", type=float, default=1, help="warm-up seconds (1)")
        c.add_argument("--threads", type=int, default=threads,
                       help="LP_NUM_THREADS, llvmpipe's threads ("
                            + ("unset" if threads is None else str(threads)) + ")")
        c.add_argument("--cpus", help="CPU list the programs run on (taskset -c)")
        c.add_argument("--sizes", nargs="*", help="the programs to run, NAME of quorvane-NAME (every program of modes.txt)")
        c.add_argument("--quick", action="store_true", help="2 short runs, for CI")
    c = command("endurance", cmd_endurance)
    c.add_argument("--frames", type=int, default=200000, help="frames per program (200000)")
    c.add_argument("--warmup", type=float, default=10, help="seconds before memory settles (10)")
    c.add_argument("--rss-slack", type=int, default=4096, help="allowed growth, kB (4096)")
    c.add_argument("--sizes", nargs="*", help="the programs to run, NAME of quorvane-NAME (every program of modes.txt)")
    c.add_argument("--quick", action="store_true", help="5000 frames, for CI")
    a = parser.parse_args(argv)
    if getattr(a, "sizes", None):
        # --sizes 800x600 1920x1080-120hz, or --sizes "800x600 1920x1080-120hz"
        a.sizes = [size for arg in a.sizes for size in arg.split()]
        for size in a.sizes:
            profile_of(size)
    if getattr(a, "quick", False):
        if a.command == "endurance":
            a.frames, a.warmup = 5000, 2
        else:
            a.runs, a.seconds, a.warmup = 2, 1, 0.5
    if getattr(a, "args", None) and a.args[0] == "--":
        a.args = a.args[1:]
    if getattr(a, "build", None):
        a.build = os.path.abspath(a.build)
    try:
        return a.function(a) or 0
    except (Failure, ValueError) as e:
        print(f"{a.command}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
