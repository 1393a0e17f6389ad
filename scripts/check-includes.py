#!/usr/bin/env python3
"""Checks that includes under src/ run one way, from the top down:

    app (main, app, app_routes, app_services) -> pages -> widgets -> core -> controllers
        -> data -> platform -> utils

Prints a table of includes between folders, every include that runs upward, and any files
that include each other in a loop. Exit code 1 when an include runs upward or a loop exists.
Usage: scripts/check-includes.py [src-folder]
"""

import collections
import os
import re
import sys

LAYERS = ["app", "pages", "widgets", "core", "controllers", "data", "platform", "utils"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    first = path.split("/")[0]
    return first if first in LAYERS else "app"


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    files = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                full = os.path.join(root, name)
                files[os.path.relpath(full, src).replace(os.sep, "/")] = full

    edges = collections.defaultdict(set)
    counts = collections.Counter()
    upward = []
    for rel, full in sorted(files.items()):
        with open(full, encoding="utf-8") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m or m.group(1) not in files:
                    continue
                target = m.group(1)
                edges[rel].add(target)
                a, b = layer_of(rel), layer_of(target)
                counts[(a, b)] += 1
                if LAYERS.index(b) < LAYERS.index(a):
                    upward.append(f"{rel} -> {target}")

    print("includes between folders (from -> to: count):")
    for (a, b), n in sorted(counts.items(), key=lambda kv: (LAYERS.index(kv[0][0]), LAYERS.index(kv[0][1]))):
        print(f"  {a:12} -> {b:12} {n}")

    # Files that reach themselves through their includes (Tarjan's strongly connected parts).
    index, low, stack, on_stack, loops = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                loops.append(sorted(part))

    sys.setrecursionlimit(10000)
    for v in sorted(files):
        if v not in index:
            visit(v)

    print("includes that run upward:", len(upward))
    for u in upward:
        print("  " + u)
    print("include loops:", len(loops))
    for part in loops:
        print("  " + " <-> ".join(part))
    return 1 if upward or loops else 0


if __name__ == "__main__":
    sys.exit(main())
