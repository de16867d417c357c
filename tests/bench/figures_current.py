#!/usr/bin/env python3
"""figures_current.py QN_BENCH_COUNT PAGE WIDTH

The table PAGE shows between "<!-- qn_bench_count WIDTH -->" and
"<!-- end -->" against what QN_BENCH_COUNT --markdown measures now: the
same rows and words, every figure within 2 % (callgrind counts the same
on one machine; the C library's string functions differ a little between
processors), or within 10 % for a figure marked "~" (one that runs them
on a short text)."""
import re
import subprocess
import sys

TOLERANCE = 0.02
ROUGH_TOLERANCE = 0.10


def cells(text):
    rows = []
    for line in text.strip().splitlines():
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows


def number(cell):
    """The figure in a cell and its tolerance, or None."""
    match = re.fullmatch(r"(~?)([0-9][0-9 ]*(\.[0-9]+)?)", cell)
    if not match:
        return None
    return float(match.group(2).replace(" ", "")), ROUGH_TOLERANCE if match.group(1) else TOLERANCE


def main():
    tool, page, width = sys.argv[1:4]
    text = open(page, encoding="utf-8").read()
    match = re.search(r"<!-- qn_bench_count %s -->\n(.*?)<!-- end -->" % re.escape(width), text, re.S)
    if not match:
        print("%s: no table between <!-- qn_bench_count %s --> and <!-- end -->" % (page, width))
        return 1
    measured = subprocess.run([tool, "--markdown"], capture_output=True, text=True, check=False)
    if measured.returncode != 0:
        print("qn_bench_count --markdown failed: %s" % measured.stderr.strip())
        return 1
    shown, now = cells(match.group(1)), cells(measured.stdout)
    stale = []
    if len(shown) != len(now):
        stale.append("%d rows shown, %d measured" % (len(shown), len(now)))
    for old, new in zip(shown, now):
        if len(old) != len(new):
            stale.append("row %r: %d cells, measured %d" % (old[0], len(old), len(new)))
            continue
        for a, b in zip(old, new):
            x, y = number(a), number(b)
            if x is None or y is None or x[1] != y[1]:
                if a != b:
                    stale.append("%r shown, %r measured" % (a, b))
            elif abs(x[0] - y[0]) > y[1] * max(abs(y[0]), 1.0):
                stale.append("%s: %s shown, %s measured" % (old[0], a, b))
    if stale:
        print("%s's %s figures are stale:\n  %s" % (page, width, "\n  ".join(stale)))
        print("write the table anew with: %s --markdown" % tool)
        print(measured.stdout)
        return 1
    print("%s's %s figures: %d rows, within %d %%" % (page, width, len(now), TOLERANCE * 100))
    return 0


if __name__ == "__main__":
    sys.exit(main())
