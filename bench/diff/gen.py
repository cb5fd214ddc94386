#!/usr/bin/env python3
"""Writes the benchmark inputs into DIR (seeded, so every run is the same):
a, b: 200,000 lines, b with 1% of the lines changed, inserted or deleted
at scattered places; base, theirs, yours: 200,000 lines, theirs and yours
each with 0.5% scattered edits of their own."""
import random
import sys

N = 200000
rng = random.Random(20261212)
out = sys.argv[1]


def line(i):
    return "%06d the quick brown fox %d jumps over the lazy dog %d\n" % (
        i, rng.randrange(1000), rng.randrange(1000))


def edit(lines, fraction, tag):
    res = []
    for i, l in enumerate(lines):
        r = rng.random()
        if r < fraction / 3:
            res.append("%s changed %d\n" % (tag, i))
        elif r < 2 * fraction / 3:
            continue
        elif r < fraction:
            res.append(l)
            res.append("%s inserted %d\n" % (tag, i))
        else:
            res.append(l)
    return res


def write(name, lines):
    with open("%s/%s" % (out, name), "w") as f:
        f.writelines(lines)


a = [line(i) for i in range(N)]
write("a", a)
write("b", edit(a, 0.01, "b"))
base = [line(i) for i in range(N)]
write("base", base)
write("theirs", edit(base, 0.005, "theirs"))
write("yours", edit(base, 0.005, "yours"))
