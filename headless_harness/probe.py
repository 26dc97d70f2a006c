"""The frame probe's records (see frame_probe/frame_probe.cpp): the texts
drawn in a caught frame, and follow mode's record of every frame."""

import re
from dataclasses import dataclass

TEXT_LINE = re.compile(r'text (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) "(.*)"$')


@dataclass
class DrawnText:
    x: object
    y: object
    window_x: float
    window_y: float
    colour: tuple
    font: str
    text: str


def parse_text(line, what):
    m = TEXT_LINE.match(line.rstrip("\n"))
    assert m, f"{what}: bad line {line!r}"
    g = m.groups()
    text = re.sub(r"\\x([0-9a-f]{2})", lambda mm: chr(int(mm.group(1), 16)), g[9])
    text = text.replace('\\"', '"').replace("\\\\", "\\")
    return DrawnText(x=int(g[0]) if g[0] != "-" else None,
                     y=int(g[1]) if g[1] != "-" else None,
                     window_x=float(g[2]), window_y=float(g[3]),
                     colour=tuple(float(c) for c in g[4:8]), font=g[8], text=text)


def read_texts(path):
    with open(path) as f:
        return [parse_text(line, path) for line in f]


@dataclass
class FollowRecord:
    frame: int
    ms: object        # the first elapsed time answered in the frame, or None
    row_y: int        # the picture row read back
    row: str          # the row as recorded, runs of equal pixels
    runs: list        # [(first column, (r, g, b)), ...]
    texts: list       # DrawnText; the same list object as the frame before when unchanged


def read_follow(path):
    """follow.log as FollowRecords, in order."""
    records = []
    texts = []
    pending = 0
    with open(path) as f:
        for line in f:
            if pending:
                texts.append(parse_text(line, path))
                pending -= 1
                continue
            fields = dict(kv.split("=", 1) for kv in line.split()[2:])
            frame = int(line.split()[1])
            runs = []
            for run in fields["row"].split(";"):
                x, colour = run.split(":")
                runs.append((int(x), tuple(int(c) for c in colour.split(","))))
            if fields["texts"] != "same":
                texts = []
                pending = int(fields["texts"])
            records.append(FollowRecord(frame=frame,
                                        ms=None if fields["ms"] == "-" else int(fields["ms"]),
                                        row_y=int(fields["y"]), row=fields["row"], runs=runs,
                                        texts=texts))
    assert pending == 0, f"{path}: the last record's texts are cut short"
    return records


def read_summary(path):
    """summary.txt: {"frames": N, "seconds": S, "fps": R} as strings."""
    with open(path) as f:
        return dict(kv.split("=", 1) for kv in f.read().split())
