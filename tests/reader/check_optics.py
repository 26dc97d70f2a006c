#!/usr/bin/python3
"""Runs the real quorvane-read on the photos of the phones' and rooms'
kinds (optics.py: lens, lowcontrast, small, tiny, dlp, blur, smear,
stretch, mixed, overscan) and prints, per kind, how many were read, read
right, read wrong, and refused with which reason.

    check_optics.py --reader PATH --data SET_DIR [--jobs N] [--kinds a,b]

Ends with status 0 only when no photo is read wrong, every kind meets its
share of photos read right (GOALS), and the refused kinds give their own
reason for at least REASON_GOAL of their photos.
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
GOALS.update(lowcontrast=0.8, small=0.6, dlp=0.16, overscan=0.66)


def judge(item, entry):
    """(verdict, what the reader said): right, wrong, outline (read right,
    its outline off) or refused."""
    reading = check_reader.screens_of(entry) or {}
    status = reading.get("status")
    said = entry.get("error") or reading.get("reason") or status or "nothing"
    if item["expect"] == "reading":
        verdict, detail = check_reader.judge_photo(item, entry)
        if verdict == "right":
            return "right", "ok"
        if verdict == "outline":
            # The slots right, a corner off (a lens bends the screen's
            # sides): not a wrong reading, not right either.
            return "outline", detail
        if verdict == "wrong":
            return "wrong", detail
        return "refused", said
    if status == "ok" or reading.get("lag_frames") is not None:
        return "wrong", f"read as a lag of {reading.get('lag_frames')}"
    return ("right" if reading.get("reason") == item["refusal"] else "refused"), said


def table(results):
    """Prints the per-kind table; returns {kind: Counter of verdicts}."""
    by_kind = collections.defaultdict(collections.Counter)
    reasons = collections.defaultdict(collections.Counter)
    for item, verdict, said in results:
        by_kind[item["category"]][verdict] += 1
        if verdict == "refused" or item["expect"] != "reading":
            reasons[item["category"]][said] += 1
    print(f"{'kind':<12} {'photos':>6} {'right':>6} {'wrong':>6} {'outline':>7} {'refused':>8}  "
          f"reasons")
    for kind in optics.KINDS:
        c = by_kind.get(kind)
        if not c:
            continue
        said = ", ".join(f"{r} {n}" for r, n in reasons[kind].most_common())
        print(f"{kind:<12} {sum(c.values()):>6} {c['right']:>6} {c['wrong']:>6} "
              f"{c['outline']:>7} {c['refused']:>8}  {said}")
    return by_kind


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
    paths = [os.path.join(data, i["file"]) for i in items]
    entries = check_reader.read_batches(os.path.abspath(args.reader), paths, jobs=args.jobs)
    results = [(i, *judge(i, entries[p])) for i, p in zip(items, paths)]
    by_kind = table(results)
    faults = []
    for item, verdict, said in results:
        if verdict == "wrong" or (args.verbose and verdict != "right"):
            print(f"  {verdict}: {item['file']}: {said}")
        if verdict == "wrong":
            faults.append(f"{item['file']} read wrong: {said}")
    for kind, c in by_kind.items():
        total = sum(c.values())
        goal = GOALS[kind]
        if c["right"] < goal * total - 1e-9:
            faults.append(f"{kind}: {c['right']} of {total} right, fewer than {goal:.0%}")
    for f in faults:
        print("FAILED: " + f)
    print("ok" if not faults else f"{len(faults)} faults")
    return 0 if not faults else 1


if __name__ == "__main__":
    sys.exit(main())
