#!/usr/bin/env python3
"""Prints the depth of the include graph of one source folder.

A unit is a header with its source file (publish/service.hpp and
publish/service.cpp are one unit); an arrow is a quoted include of another
unit of the same folder. The depth is the number of units on the longest
chain of arrows. Usage: scripts/include-depth.py [src/publish]
"""
import pathlib
import re
import sys

folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src/publish")
prefix = folder.name + "/"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)\.hpp"', re.M)

edges = {}
for path in sorted(folder.glob("*.[ch]pp")):
    unit = path.stem
    targets = edges.setdefault(unit, set())
    for name in include.findall(path.read_text(encoding="utf-8")):
        if name.startswith(prefix) and name[len(prefix):] != unit:
            targets.add(name[len(prefix):])

chains = {}


def chain(unit, seen=()):
    if unit in seen:
        sys.exit("include circle: " + " -> ".join(seen + (unit,)))
    if unit not in chains:
        best = []
        for target in sorted(edges.get(unit, ())):
            below = chain(target, seen + (unit,))
            if len(below) > len(best):
                best = below
        chains[unit] = [unit] + best
    return chains[unit]


longest = max((chain(u) for u in sorted(edges)), key=len)
print(f"{folder}: depth {len(longest)}: {' -> '.join(longest)}")
