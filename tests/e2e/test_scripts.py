"""What a new user meets first, without any X server: scripts/run's and
scripts/preview's usage errors and --help, scripts/test without root or
sudo, and the harness's Server when headless-x dies or hangs. Each must
answer at once: before installing or building anything."""

import os
import shutil
import subprocess
import tempfile
import time

import pytest

import headless_harness as e2e
from headless_harness import server as server_module

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
# Far less than installing or building takes.
AT_ONCE = 10


def run_script(argv, env=None, build=None, **kwargs):
    """Runs a script with DISPLAY unset (so scripts/run would go on to the
    preview) and QUORVANE_BUILD_DIR at `build`, which must stay missing.
    Returns (result, seconds)."""
    e = dict(os.environ if env is None else env)
    e.pop("DISPLAY", None)
    if build:
        e["QUORVANE_BUILD_DIR"] = build
    began = time.monotonic()
    result = subprocess.run(argv, env=e, capture_output=True, text=True, timeout=60, **kwargs)
    return result, time.monotonic() - began


@pytest.fixture
def no_build(tmp_path):
    build = str(tmp_path / "build")
    yield build
    assert not os.path.exists(build), "the script went on to build"


@pytest.mark.parametrize("script", ["run", "preview"])
@pytest.mark.parametrize("word", ["1080p", "4k", "1920x1200", "640x480", "quorvane-640x480",
                                  "1080p120", "1920x1080@144", "1920x1080-60hz"])
def test_a_size_or_name_of_no_program_is_a_usage_error(script, word, no_build):
    result, seconds = run_script([os.path.join(SCRIPTS, script), word, "-display", ":0"],
                                 build=no_build)
    assert result.returncode == 2, result.stderr
    assert seconds < AT_ONCE
    assert word in result.stderr
    for name in e2e.names():
        assert f"quorvane-{name}" in result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize("script", ["run", "preview"])
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help(script, flag, no_build):
    result, seconds = run_script([os.path.join(SCRIPTS, script), flag], build=no_build)
    assert result.returncode == 0, result.stderr
    assert seconds < AT_ONCE
    assert f"scripts/{script} [MODE] [ARG...]" in result.stdout
    for name in e2e.names():
        assert name in result.stdout
    assert result.stderr == ""


# The first word: the program it names (its mode's name, or the program's
# name), or none, and then it is the program's first argument.
FIRST_WORDS = [
    ("", e2e.names()[0], 0),
    ("1920x1080", "1920x1080", 1),
    ("1920X1080", "1920x1080", 1),
    ("quorvane-1280x720", "1280x720", 1),
    ("3840x2160", "3840x2160", 1),
    ("1920x1080-120hz", "1920x1080-120hz", 1),
    ("quorvane-1920x1080-240Hz", "1920x1080-240hz", 1),
    ("-display", e2e.names()[0], 0),
    ("--", e2e.names()[0], 0),
    ("foo", e2e.names()[0], 0),
    ("-geometry", e2e.names()[0], 0),
]


@pytest.mark.parametrize("word,name,picked", FIRST_WORDS)
def test_first_word(word, name, picked):
    assert name in e2e.names()
    result = subprocess.run(
        ["bash", "-c", '. "$0"; pick_program scripts/run "$1"; echo "$mode $picked"',
         os.path.join(SCRIPTS, "modes.sh"), word],
        capture_output=True, text=True, timeout=AT_ONCE)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [name, str(picked)]


# What the usage error says a word of no program may have meant.
@pytest.mark.parametrize("word,meant", [("1080p", "1920x1080"), ("1080p120", "1920x1080-120hz"),
                                        ("4k", "3840x2160"), ("1920x1080@240", "1920x1080-240hz"),
                                        ("1920x1200", None), ("1080p144", None)])
def test_usage_error_names_the_program_meant(word, meant, no_build):
    result, _ = run_script([os.path.join(SCRIPTS, "run"), word], build=no_build)
    assert result.returncode == 2, result.stderr
    first = result.stderr.splitlines()[0]
    if meant is None:
        assert first == f"scripts/run: there is no program for {word}", result.stderr
    else:
        assert first.endswith(f" ({word} is {meant}: scripts/run {meant})"), result.stderr


@pytest.fixture
def path_without_sudo():
    """A PATH with what scripts/test needs before it checks for root, and a
    place for a sudo; readable by nobody, whom the test becomes as root."""
    directory = tempfile.mkdtemp(prefix="quorvane-no-sudo.")
    os.chmod(directory, 0o755)
    for tool in ("bash", "dirname", "sed", "id"):
        os.symlink(shutil.which(tool), os.path.join(directory, tool))
    yield directory
    shutil.rmtree(directory)


@pytest.fixture
def scripts_for_nobody():
    """The scripts and modes.txt, copied where nobody may read them: the
    checkout itself may lie in a folder only its owner can enter (mktemp -d
    makes one). scripts/test reads nothing else before it checks for root."""
    directory = tempfile.mkdtemp(prefix="quorvane-scripts.")
    os.chmod(directory, 0o755)
    shutil.copytree(SCRIPTS, os.path.join(directory, "scripts"))
    shutil.copy(os.path.join(ROOT, "modes.txt"), directory)
    for folder, _, files in os.walk(directory):
        os.chmod(folder, 0o755)
        for name in files:
            path = os.path.join(folder, name)
            os.chmod(path, os.stat(path).st_mode | 0o444)
    yield os.path.join(directory, "scripts")
    shutil.rmtree(directory)


# A sudo that gives nothing without a password, as for a user who is not
# allowed to use it.
REFUSING_SUDO = "#!/bin/sh\necho 'sudo: a password is required' >&2\nexit 1\n"


@pytest.mark.parametrize("sudo", [None, REFUSING_SUDO], ids=["no-sudo", "sudo-refuses"])
def test_scripts_test_without_root_or_sudo_stops_at_once(path_without_sudo, scripts_for_nobody,
                                                         sudo):
    if sudo:
        path = os.path.join(path_without_sudo, "sudo")
        with open(path, "w") as f:
            f.write(sudo)
        os.chmod(path, 0o755)
    # As root the test runs it as nobody; as anyone else, as that user.
    drop = [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"] \
        if os.geteuid() == 0 else []
    env = {"PATH": path_without_sudo, "HOME": "/nonexistent"}
    result, seconds = run_script([*drop, os.path.join(scripts_for_nobody, "test")], env=env,
                                 stdin=subprocess.DEVNULL)
    assert result.returncode == 2, result.stderr
    assert seconds < AT_ONCE
    [line] = result.stderr.splitlines()
    assert line.startswith("scripts/test: needs root") and "sudo" in line, line
    assert result.stdout == ""


def test_server_that_cannot_start_fails_at_once():
    began = time.monotonic()
    with pytest.raises(RuntimeError) as error:
        e2e.Server("xvfb", "not-a-size").start()
    assert time.monotonic() - began < AT_ONCE
    assert "status 2" in str(error.value)
    assert "SIZE is WIDTHxHEIGHT" in str(error.value)


def test_server_that_never_comes_up_fails_by_its_deadline(tmp_path, monkeypatch):
    # A headless-x that hangs before it prints a display, as one waiting on a
    # server that never answers would.
    hanging = tmp_path / "headless-x"
    hanging.write_text("#!/bin/sh\necho 'waiting for a server that does not come' >&2\n"
                       "exec sleep 600\n")
    hanging.chmod(0o755)
    monkeypatch.setattr(server_module, "HEADLESS_X", str(hanging))
    server = e2e.Server("xorg", "800x600")
    began = time.monotonic()
    with pytest.raises(RuntimeError) as error:
        server.start(seconds=2)
    assert time.monotonic() - began < AT_ONCE
    assert "no server within 2 s" in str(error.value)
    assert "waiting for a server that does not come" in str(error.value)
    assert server.process.poll() is not None, "the hanging headless-x was left running"
