"""The programs, read from modes.txt (one video mode WIDTHxHEIGHT@HZ a
line), and the profile each is built with: 16 bits per pixel, the mode's
refresh rate, and the widest whole-pixel slot for which 60 slots fit in the
width. A program's name, as in quorvane-NAME, is WIDTHxHEIGHT at 60 Hz and
WIDTHxHEIGHT-HZhz at other rates."""

import os
import re
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODES_FILE = os.path.join(ROOT, "modes.txt")
SLOTS = 60


def modes():
    """The modes in modes.txt, in its order, as (width, height, rate)."""
    found = []
    with open(MODES_FILE) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                m = re.fullmatch(r"(\d+)x(\d+)@(\d+)", line)
                if not m:
                    raise ValueError(f"{MODES_FILE}: {line!r} is not WIDTHxHEIGHT@HZ")
                found.append(tuple(int(v) for v in m.groups()))
    return found


def mode_name(width, height, rate):
    return f"{width}x{height}" if rate == 60 else f"{width}x{height}-{rate}hz"


def names():
    """Every program's name, in the order of modes.txt."""
    return [mode_name(*m) for m in modes()]


def sizes():
    """One program per picture: the name of the first program of each size
    in modes.txt. The programs of one size at other rates draw the same
    picture but for the rate in the settings line."""
    seen, found = set(), []
    for width, height, rate in modes():
        if (width, height) not in seen:
            seen.add((width, height))
            found.append(mode_name(width, height, rate))
    return found


@dataclass
class Profile:
    name: str
    width: int
    height: int
    bits: int
    rate: int
    slot: int

    @property
    def ruler_xs(self):
        """x of every ruler line: from 1 in steps of one slot while x <= width."""
        return list(range(1, self.width + 1, self.slot))

    @property
    def ruler_top(self):
        return 250

    @property
    def ruler_bottom(self):
        return self.height - 250

    @property
    def settings_text(self):
        return f"Display settings: {self.width}x{self.height} {self.bits}b @ {self.rate}Hz"

    @property
    def game_mode_string(self):
        return f"{self.width}x{self.height}:{self.bits}@{self.rate}"

    @property
    def insists_on_rate(self):
        """Whether the program takes its mode only at its own rate (as
        insistsOnRate in src/core/display_profile.h decides): the programs
        for other rates than 60 Hz."""
        return self.rate != 60

    @property
    def program(self):
        return f"quorvane-{self.name}"

    @property
    def size(self):
        return f"{self.width}x{self.height}"

    @property
    def server_mode(self):
        """scripts/headless-x's name of the mode: WIDTHxHEIGHT at 60 Hz,
        WIDTHxHEIGHT_HZ at other rates."""
        return self.size if self.rate == 60 else f"{self.size}_{self.rate}"


def profile_of(name):
    for width, height, rate in modes():
        if mode_name(width, height, rate) == name:
            return Profile(name=name, width=width, height=height, bits=16, rate=rate,
                           slot=width // SLOTS)
    raise ValueError(f"there is no quorvane-{name} program; choose one of {' '.join(names())}")


def all_profiles():
    return [profile_of(name) for name in names()]


def profile():
    """The profile of the program under test (QUORVANE_E2E_PROFILE)."""
    return profile_of(os.environ["QUORVANE_E2E_PROFILE"])


def program_path():
    return os.environ["QUORVANE_E2E_PROGRAM"]


def probe_path():
    return os.environ["QUORVANE_FRAME_PROBE"]
