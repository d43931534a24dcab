#!/usr/bin/env python3
"""Fails when the folders of kit/ or of app/ include each other in a circle.

Each folder directly under kit/ and under app/ is one node (kit/calls/monitor
belongs to kit/calls); an edge runs from a folder to another when a file of
the first includes a file of the second. Only production code counts: every
tests/ folder and bench/ are left out. An `#include "…"` is found the way
the compiler finds it: beside the including file, then under the including
area's own root (app/ for app, kit/ for kit), then under kit/, then the
project's root. Includes of files that are not in the tree (Qt, the
standard library) are left out.

The areas run one way as well: platform/ includes nothing of kit/, app/ or
communicator/, and kit/ nothing of app/. Any include against that order
fails too, and so does an include of the system's interfaces (xcb, X11,
AT-SPI, PulseAudio, D-Bus) outside platform/.

Printed on success: the folders of each area in layer order, lowest first
(a folder includes only folders printed before it).

Usage: check-folder-layers.py [--edges FOLDER]
  --edges FOLDER  the includes that make each edge out of FOLDER (kit/db)
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
AREAS = ("kit", "app")
# Lower areas first: an area may include only the areas before it.
AREA_ORDER = ("platform", "communicator", "kit", "app")
SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The system's interfaces that only platform/ may include.
SYSTEM_RE = re.compile(r'^\s*#\s*include\s+<((?:xcb|X11|atspi|at-spi[^/]*|pulse|dbus)/[^>]+|QDBus\w*|QtDBus/[^>]+)>',
                       re.M)


def production_files():
    for area in AREA_ORDER:
        base = ROOT / area
        if not base.is_dir():
            continue
        for p in sorted(base.rglob("*")):
            if p.suffix in SUFFIXES and p.is_file() and "tests" not in p.relative_to(ROOT).parts:
                yield p


def node_of(path):
    """The folder a file belongs to: kit/db, app/settings, platform."""
    parts = path.relative_to(ROOT).parts
    if parts[0] in AREAS and len(parts) > 2:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def resolve(including, name):
    area = including.relative_to(ROOT).parts[0]
    roots = [including.parent]
    if area in AREAS:
        roots.append(ROOT / area)
    roots += [ROOT / "kit", ROOT]
    for root in roots:
        candidate = (root / name).resolve()
        if candidate.is_file() and ROOT in candidate.parents:
            return candidate
    return None


def edges(system=None):
    """{(from node, to node): [(file, line, included name)]} of production
    code; the system interfaces included outside platform/ go into system."""
    found = defaultdict(list)
    for p in production_files():
        text = p.read_text(encoding="utf-8", errors="replace")
        if system is not None and node_of(p) != "platform":
            for m in SYSTEM_RE.finditer(text):
                system.append((p.relative_to(ROOT).as_posix(), text.count("\n", 0, m.start()) + 1, m.group(1)))
        for m in INCLUDE_RE.finditer(text):
            target = resolve(p, m.group(1))
            if target is None or "tests" in target.relative_to(ROOT).parts:
                continue
            a, b = node_of(p), node_of(target)
            if a != b:
                line = text.count("\n", 0, m.start()) + 1
                found[(a, b)].append((p.relative_to(ROOT).as_posix(), line, m.group(1)))
    return found


def cycles(nodes, out):
    """The strongly connected sets of more than one node (Tarjan)."""
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(out.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                result.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return result


def layers(nodes, out):
    """Nodes in an order where each comes after everything it includes."""
    order, done = [], set()

    def place(v, path):
        if v in done or v in path:
            return
        path.add(v)
        for w in sorted(out.get(v, ())):
            place(w, path)
        path.discard(v)
        done.add(v)
        order.append(v)

    for v in sorted(nodes):
        place(v, set())
    return order


def main(argv):
    system = []
    found = edges(system)
    if argv[:1] == ["--edges"] and len(argv) == 2:
        for (a, b), where in sorted(found.items()):
            if a == argv[1]:
                print(f"{a} -> {b}")
                for file, line, name in where:
                    print(f"  {file}:{line}  {name}")
        return 0
    if argv:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2

    failed = False
    against = [(a, b) for (a, b) in found
               if AREA_ORDER.index(a.split("/")[0]) < AREA_ORDER.index(b.split("/")[0])]
    if against:
        failed = True
        print("includes against the areas' order (platform, communicator, kit, app):")
        for a, b in sorted(against):
            file, line, name = found[(a, b)][0]
            print(f"  {a} -> {b}  ({len(found[(a, b)])}, first at {file}:{line} \"{name}\")")

    if system:
        failed = True
        print("the system's interfaces included outside platform/:")
        for file, line, name in system:
            print(f"  {file}:{line}  <{name}>")

    order = {}
    for area in AREAS:
        nodes = {n for pair in found for n in pair if n.startswith(area + "/")}
        nodes |= {f"{area}/{d.name}" for d in (ROOT / area).iterdir()
                  if d.is_dir() and d.name != "tests"} if (ROOT / area).is_dir() else set()
        out = defaultdict(set)
        for a, b in found:
            if a in nodes and b in nodes:
                out[a].add(b)
        circles = cycles(nodes, out)
        for group in circles:
            failed = True
            members = set(group)
            print(f"{len(group)} folders of {area}/ include each other in a circle: "
                  f"{', '.join(n.split('/', 1)[1] for n in group)}")
            for a in group:
                for b in sorted(out[a] & members):
                    file, line, name = found[(a, b)][0]
                    print(f"  {a} -> {b}  ({len(found[(a, b)])}, first at {file}:{line})")
        order[area] = layers(nodes, out)
    if failed:
        print("Move what both sides need down to the lower folder, or let the lower one reach the "
              "higher through an interface the higher one fills.")
        return 1
    for area in AREAS:
        print(f"{area}/ in layers, lowest first: {', '.join(n.split('/', 1)[1] for n in order[area])}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
