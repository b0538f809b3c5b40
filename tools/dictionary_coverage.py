#!/usr/bin/env python3
"""Share of the words of some files that a dictionary holds in its first 80,
3,920 and 44,880 entries.  A word is a maximal run of a to z after ASCII
lower-casing, as the text transform finds them.

usage: tools/dictionary_coverage.py DICTIONARY FILE...
"""
import re
import sys


def dictionary_words(path):
    lines = open(path, "rb").read().split(b"\n")
    return [w.decode("ascii") for w in lines[13:] if w]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    words = dictionary_words(sys.argv[1])
    rank = {}
    for position, w in enumerate(words, 1):
        rank.setdefault(w, position)
    limits = (80, 3920, 44880)
    print(f"{'file':34} {'words':>9} " + " ".join(f"{'first ' + str(n):>12}" for n in limits))
    totals = [0] * (len(limits) + 1)
    for path in sys.argv[2:]:
        found = re.findall(rb"[a-z]+", open(path, "rb").read().lower())
        held = [sum(1 for w in found if rank.get(w.decode(), 10**9) <= n) for n in limits]
        totals[0] += len(found)
        for i, h in enumerate(held):
            totals[i + 1] += h
        name = path.rsplit("/", 1)[-1]
        print(f"{name:34} {len(found):>9} " + " ".join(f"{100.0 * h / max(len(found), 1):>11.1f}%" for h in held))
    print(f"{'all':34} {totals[0]:>9} " + " ".join(f"{100.0 * h / max(totals[0], 1):>11.1f}%" for h in totals[1:]))


if __name__ == "__main__":
    main()
