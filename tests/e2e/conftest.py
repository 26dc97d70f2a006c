"""Fixtures of the end-to-end tests. Each CTest entry runs one X server
(scripts/headless-x) and one file of this suite against it, for one
program, through the headless harness."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

import headless_harness as e2e  # noqa: E402


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        # Name the files each run of the failed test left: the probe's log,
        # the frames it caught, the program's standard output and error.
        for directory in getattr(item, "run_directories", []):
            report.sections.append(("run files", directory))


@pytest.fixture
def p():
    return e2e.profile()


@pytest.fixture
def runs(request):
    """Starts runs of the program; any still running at the end of the test
    is stopped, also when the test fails."""
    started = []
    request.node.run_directories = []

    def start(*args, **kwargs):
        name = kwargs.pop("name", None) or request.node.name
        run = e2e.start(name, *args, **kwargs)
        started.append(run)
        request.node.run_directories.append(run.directory)
        return run

    yield start
    for run in started:
        run.stop()
