"""The programs' sizes, read from sizes.txt, and the profile each is built
with: 16 bits per pixel, 60 Hz, and the widest whole-pixel slot for which 60
slots fit in the width."""

import os
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES_FILE = os.path.join(ROOT, "sizes.txt")


def sizes():
    """The sizes in sizes.txt, in its order, as "WIDTHxHEIGHT"."""
    found = []
    with open(SIZES_FILE) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                width, height = line.split("x")
                found.append(f"{int(width)}x{int(height)}")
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


def profile_of(size):
    if size not in sizes():
        raise ValueError(f"there is no {size} program; choose one of {' '.join(sizes())}")
    width, height = (int(v) for v in size.split("x"))
    return Profile(name=size, width=width, height=height, bits=16, rate=60, slot=width // 60)


def all_profiles():
    return [profile_of(size) for size in sizes()]


def profile():
    """The profile of the program under test (QUORVANE_E2E_PROFILE)."""
    return profile_of(os.environ["QUORVANE_E2E_PROFILE"])


def program_path():
    return os.environ["QUORVANE_E2E_PROGRAM"]


def probe_path():
    return os.environ["QUORVANE_FRAME_PROBE"]
