#!/usr/bin/python3
"""Runs the real quorvane-read on the photos of the phones' and rooms'
kinds (optics.py: lens, lowcontrast, small, tiny, dlp, blur, smear,
stretch, mixed, overscan) and prints, per kind, how many were read, read
right, read wrong, and refused with which reason.

    check_optics.py --reader PATH --data SET_DIR [--jobs N] [--kinds a,b]

Photos in which a person could not read a screen either (its ruler's lines
not resolved in the photo: check_reader.unreadable_photos) are scored
apart, as "KIND (unreadable)". Ends with status 0 only when no photo is
read wrong, every kind meets its share of photos read right (GOALS; of
the unreadable ones only those read right count), and the refused kinds give their own reason for at least
REASON_GOAL of their photos.
"""

import argparse
import collections
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_reader  # noqa: E402
import optics  # noqa: E402

# Share of each kind's photos that must come out right (read to the right
# slots, or refused for the kind's own reason). The goal is all of them
# (and 90% of the refused kinds' reasons, REASON_GOAL); the kinds not
# there yet keep the floor the reader reaches now on the ci set, so that
# a regression fails: raise them as it improves.
REASON_GOAL = 0.9
GOALS = {kind: REASON_GOAL if kind in optics.REFUSALS else 1.0 for kind in optics.KINDS}
GOALS.update(small=0.8)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reader", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--kinds", default=",".join(optics.KINDS))
    parser.add_argument("--verbose", action="store_true", help="every photo not right")
    args = parser.parse_args(argv)
    kinds = set(args.kinds.split(","))
    data = os.path.abspath(args.data)
    items = [i for i in check_reader.load(data) if i["category"] in kinds]
    if not items:
        print(f"check_optics: no photos of {sorted(kinds)} in {data}")
        return 1
    results = check_reader.evaluate_photos(os.path.abspath(args.reader), data, items, args.jobs)
    # What a person could not read either is scored apart, and held to no
    # goal but that of no wrong reading: its misses count for no kind's
    # share (what is read right of it still counts).
    apart = check_reader.unreadable_photos(data, items)
    check_reader.print_scores(results, apart=apart)
    faults = []
    by_kind = collections.defaultdict(collections.Counter)
    for item, entry, verdict, detail in results:
        if item["file"] not in apart or verdict == "right":
            by_kind[item["category"]][verdict] += 1
        if verdict == "wrong" or (args.verbose and verdict != "right"):
            unreadable = " (unreadable)" if item["file"] in apart else ""
            print(f"  {verdict}{unreadable}: {item['file']}: {detail}")
        if verdict == "wrong":
            faults.append(f"{item['file']} read wrong: {detail}")
    for kind, c in by_kind.items():
        total = sum(c.values())
        goal = GOALS[kind]
        if c["right"] < goal * total - 1e-9:
            faults.append(f"{kind}: {c['right']} of {total} right, fewer than {goal:.0%}")
    return check_reader.report_faults(faults)


if __name__ == "__main__":
    sys.exit(main())
