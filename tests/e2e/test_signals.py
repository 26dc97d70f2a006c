"""Ctrl-C, a kill, a closed terminal or Ctrl-\\: on SIGINT, SIGTERM, SIGHUP
and SIGQUIT the program puts the desktop's former mode back and ends as the
signal would (a shell sees 130, 143, 129 and 131; Popen reports -SIG)."""

import resource
import signal
import time

import pytest

import headless_harness as e2e

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]


def as_from_a_shell():
    """The child's signals as a shell leaves them for a program in the
    foreground, whatever this process inherited; no core file from
    SIGQUIT."""
    for s in SIGNALS:
        signal.signal(s, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start_in_mode(runs, p):
    before = e2e.current_mode()
    assert before != (p.width, p.height), f"the desktop is already in the profile's mode {before}"
    run = runs(probe={"CAPTURE": "30"}, preexec_fn=as_from_a_shell)
    run.wait_frame(30)
    assert e2e.current_mode() == (p.width, p.height)
    return run, before


@pytest.mark.parametrize("sig", SIGNALS, ids=lambda s: s.name)
def test_signal_restores_the_mode_and_ends_as_the_signal(runs, p, sig):
    run, before = start_in_mode(runs, p)
    run.process.send_signal(sig)
    status = run.wait_exit(seconds=10)
    assert status == -sig, (f"{sig.name}: expected to end by the signal (a shell shows "
                            f"{128 + sig}), found status {status}")
    after = e2e.current_mode()
    assert after == before, f"{sig.name}: mode after the exit expected {before}, found {after}"


def test_signal_while_blocked_in_the_swap(runs, p):
    """Another client grabs the X server: the program blocks in its next
    request to the server, the buffer swap or the window-size query. A
    signal then is acted on as soon as the server answers again."""
    run, before = start_in_mode(runs, p)
    with e2e.server_grabbed():
        time.sleep(0.3)
        run.process.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        assert run.process.poll() is None, "the program did not block while the server was grabbed"
    status = run.wait_exit(seconds=10)
    assert status == -signal.SIGTERM, f"expected to end by SIGTERM, found status {status}"
    assert e2e.current_mode() == before
