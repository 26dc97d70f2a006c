"""How many worker processes this machine can take, from the cores this
process may use and the memory it may still take (cgroup limits
included); a pool of forked workers that fails at once, naming the task,
when a worker dies; and the memory a process tree holds.
"""

import ctypes
import math
import multiprocessing
import multiprocessing.connection
import os
import resource
import signal
import sys
import threading
import time
import traceback

MIB = 1 << 20
# Of the memory still available, what one run may plan to take.
SHARE = 0.5


# ---------------------------------------------------------------- the machine

def _cgroups():
    """{controller: path} of this process's cgroups ('' for cgroup v2)."""
    found = {}
    try:
        with open("/proc/self/cgroup") as f:
            for line in f:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                for c in controllers.split(",") if controllers else [""]:
                    found[c] = path
    except OSError:
        pass
    return found


def _read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def _levels(root, path):
    """The cgroup's folder under `root` and each one above it."""
    parts = [p for p in path.split("/") if p]
    for k in range(len(parts), -1, -1):
        yield os.path.join(root, *parts[:k])


def _cgroup_memory_left():
    """Bytes left under the tightest cgroup memory limit, or None."""
    groups = _cgroups()
    left = []
    if "memory" in groups:  # v1
        for d in _levels("/sys/fs/cgroup/memory", groups["memory"]):
            limit, usage = _read(d + "/memory.limit_in_bytes"), _read(d + "/memory.usage_in_bytes")
            if limit and usage and int(limit) < 1 << 60:
                left.append(int(limit) - int(usage) + _inactive_file(d, "total_inactive_file"))
    elif "" in groups:  # v2
        for d in _levels("/sys/fs/cgroup", groups[""]):
            limit, usage = _read(d + "/memory.max"), _read(d + "/memory.current")
            if limit and usage and limit != "max":
                left.append(int(limit) - int(usage) + _inactive_file(d, "inactive_file"))
    return max(0, min(left)) if left else None


def _inactive_file(d, key):
    """Page cache the cgroup counts as used but gives back when asked."""
    for line in (_read(d + "/memory.stat") or "").splitlines():
        name, _, value = line.partition(" ")
        if name == key:
            return int(value)
    return 0


def memory_available():
    """Bytes this process may still take: MemAvailable, or what its
    cgroup's limit leaves if that is less."""
    available = None
    for line in (_read("/proc/meminfo") or "").splitlines():
        if line.startswith("MemAvailable:"):
            available = int(line.split()[1]) * 1024
    left = _cgroup_memory_left()
    values = [v for v in (available, left) if v is not None]
    return min(values) if values else None


def usable_cores():
    """CPUs this process may run on, or fewer if a cgroup's CPU quota
    allows less time than that."""
    cores = len(os.sched_getaffinity(0))
    groups = _cgroups()
    quotas = []
    if "cpu" in groups:  # v1
        for d in _levels("/sys/fs/cgroup/cpu", groups["cpu"]):
            quota, period = _read(d + "/cpu.cfs_quota_us"), _read(d + "/cpu.cfs_period_us")
            if quota and period and int(quota) > 0:
                quotas.append(int(quota) / int(period))
    elif "" in groups:  # v2
        for d in _levels("/sys/fs/cgroup", groups[""]):
            quota, _, period = (_read(d + "/cpu.max") or "max").partition(" ")
            if quota != "max" and period:
                quotas.append(int(quota) / int(period))
    if quotas:
        cores = min(cores, max(1, math.ceil(min(quotas))))
    return cores


def choose(per_worker, ceiling=None):
    """How many workers of `per_worker` bytes each to run: one per usable
    core, as many as SHARE of the available memory (and `ceiling` bytes in
    all, if given) holds, at least one. Returns (count, why)."""
    cores = usable_cores()
    available = memory_available()
    budget = available * SHARE if available is not None else None
    if ceiling is not None:
        budget = ceiling if budget is None else min(budget, ceiling)
    by_memory = max(1, int(budget // per_worker)) if budget is not None else cores
    count = min(cores, by_memory)
    why = f"{plural(cores, 'usable core')}; memory for {by_memory} at " \
        f"{per_worker / MIB:.0f} MiB each"
    if available is not None:
        why += f" ({available / 2**30:.1f} GiB available)"
    return count, why


def progress(text):
    """A line of progress on standard error, over the one before, when that
    is a terminal; progress("") clears it."""
    if sys.stderr.isatty():
        sys.stderr.write("\r" + text.ljust(70))
        sys.stderr.flush()


def plural(n, noun):
    return f"{n} {noun}" + ("s" if n != 1 else "")


def jobs_argument(text):
    """An argparse type: a number of workers, or 'auto'."""
    if text == "auto":
        return text
    value = int(text)
    if value < 1:
        raise ValueError(text)
    return value


# ---------------------------------------------------------------- the pool

class TaskFailed(Exception):
    pass


def _worker(conn):
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    try:
        # Killed with the parent, however that ends (PR_SET_PDEATHSIG).
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)
    except (OSError, AttributeError):
        pass
    while True:
        task = conn.recv()
        if task is None:
            return
        index, function, argument = task
        try:
            result = ("ok", function(argument))
        except BaseException as e:  # noqa: B036 - sent to the parent, which stops
            result = ("error", f"{type(e).__name__}: {e}\n{traceback.format_exc()}")
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        conn.send((index, *result, peak))


def _how_it_ended(process):
    process.join(1.0)
    code = process.exitcode
    if code is None:
        return "stopped answering"
    if code < 0:
        try:
            name = signal.Signals(-code).name
        except ValueError:
            name = "?"
        return f"was killed by signal {-code} ({name})"
    return f"ended with status {code}"


class Pool:
    """Forked worker processes, each given one task at a time.

        with Pool(workers) as pool:
            for index, result in pool.run(tasks): ...

    tasks: [(label, function, argument)], started in their order. run()
    yields each task's result as it ends; if a task raises, or its
    worker dies (killed, crashed, out of memory), it stops every worker
    at once and raises TaskFailed naming the task's label and why.
    `peak` is the largest peak resident memory a worker reported."""

    def __init__(self, workers):
        self.context = multiprocessing.get_context("fork")
        self.workers = []
        self.peak = 0
        for _ in range(max(1, workers)):
            mine, theirs = self.context.Pipe()
            process = self.context.Process(target=_worker, args=(theirs,), daemon=True)
            process.start()
            theirs.close()
            self.workers.append((process, mine))

    def run(self, tasks):
        pending = list(enumerate(tasks))[::-1]
        busy = {}  # conn -> index

        def give(conn):
            if pending:
                index, (label, function, argument) = pending.pop()
                conn.send((index, function, argument))
                busy[conn] = index

        for process, conn in self.workers:
            give(conn)
        by_sentinel = {p.sentinel: (p, c) for p, c in self.workers}
        while busy:
            ready = multiprocessing.connection.wait(
                [c for c in busy] + [s for s, (p, c) in by_sentinel.items() if c in busy])
            # Results first: a worker may have answered and then ended.
            for conn in [r for r in ready if r in busy]:
                process = next(p for p, c in self.workers if c is conn)
                try:
                    index, status, value, peak = conn.recv()
                except (EOFError, OSError):
                    raise TaskFailed(f"{tasks[busy[conn]][0]}: its worker (process "
                                     f"{process.pid}) {_how_it_ended(process)}") from None
                self.peak = max(self.peak, peak)
                del busy[conn]
                if status != "ok":
                    raise TaskFailed(f"{tasks[index][0]}: {value.strip()}")
                give(conn)
                yield index, value
            for sentinel in [r for r in ready if r in by_sentinel]:
                process, conn = by_sentinel[sentinel]
                if conn in busy:
                    raise TaskFailed(f"{tasks[busy[conn]][0]}: its worker (process "
                                     f"{process.pid}) {_how_it_ended(process)}")

    def close(self):
        """Ends the workers: at once if `run` did not finish."""
        for process, conn in self.workers:
            try:
                conn.send(None)
            except OSError:
                pass
        deadline = time.monotonic() + 5.0
        for process, conn in self.workers:
            process.join(max(0.0, deadline - time.monotonic()))
        for process, conn in self.workers:
            if process.is_alive():
                process.kill()
                process.join()
            conn.close()

    def kill(self):
        for process, conn in self.workers:
            if process.is_alive():
                process.kill()
        for process, conn in self.workers:
            process.join()
            conn.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.close()
        else:
            self.kill()


# ---------------------------------------------------------------- memory

PAGE = os.sysconf("SC_PAGE_SIZE")


def _children(pid):
    kids = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            kids += (_read(f"/proc/{pid}/task/{task}/children") or "").split()
    except OSError:
        pass
    return [int(k) for k in kids]


def tree_resident(pid):
    """Resident memory of process `pid` and all its descendants, in bytes."""
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        statm = _read(f"/proc/{p}/statm")
        if statm:
            total += int(statm.split()[1]) * PAGE
        todo += _children(p)
    return total


class PeakSampler:
    """The largest resident memory this process and its descendants held
    at once, sampled every `interval` seconds in a thread."""

    def __init__(self, interval=0.2):
        self.interval, self.peak = interval, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        while True:
            self.peak = max(self.peak, tree_resident(os.getpid()))
            if self._stop.wait(self.interval):
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
