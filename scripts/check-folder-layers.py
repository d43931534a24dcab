#!/usr/bin/env python3
"""Fails on an include the declared layers do not allow.

The order is declared, not guessed from the includes: `LAYERS` at the root
puts the areas in layers (platform, communicator, kit, app), and
`kit/LAYERS` and `app/LAYERS` put the folders of their area in layers (a
file directly in the area, app/main.cpp, is placed like a folder). Each is
read lowest first, one layer a line: a folder includes only folders of
lines above its own, never one of its own line, and an area only areas
above it. Every folder of kit/ and app/ must be placed, and every placed
folder must be in the tree. ARCHITECTURE.md's list under Layers must say
what the files say (`--markdown` prints it), and its table of each area's
folders must name every folder the area places.

A folder of the tree is one node (kit/calls/monitor belongs to kit/calls);
platform/ and communicator/ are one node each. Only production code counts:
every tests/ folder and bench/ are left out, and production code including
a file of a tests/ folder, of bench/ or of anything else outside the areas
fails. An include is found the way the compiler finds it: a quoted one
beside the including file first; quoted or in angle brackets, then in the
include folders the CMake files give the area (app/, kit/, the root for
app; kit/, the root for kit; the root for the others). A generated
header counts as its source's (X.pb.h as X.proto, X.h as X.h.in). Includes
of files that are not in the tree (Qt, the standard library) are left out.
An include of the system's interfaces (xcb, X11, AT-SPI, PulseAudio,
D-Bus) outside platform/ fails too.

To let a folder include one its line does not allow, move one of the two in
its LAYERS in the same change as the include, and ARCHITECTURE.md's list
with it: the order changes only where a reviewer sees it change.

Printed on success: for each declaration, its figures and layers.

Usage: check-folder-layers.py [--edges FOLDER | --markdown]
  --edges FOLDER  the includes that make each edge out of FOLDER (kit/db)
  --markdown      the layer lists ARCHITECTURE.md holds, from the LAYERS files
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DECLARATION = "LAYERS"
# The areas whose folders are held to a declaration of their own.
SPLIT_AREAS = ("kit", "app")
ARCHITECTURE = "ARCHITECTURE.md"
SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
# Blanks only, not \s: a newline taken before the # would count the line wrong.
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.M)
# The system's interfaces that only platform/ may include.
SYSTEM_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<((?:xcb|X11|atspi|at-spi[^/]*|pulse|dbus)/[^>]+|QDBus\w*|QtDBus/[^>]+)>',
                       re.M)
# Each area's include folders in the compiler's order, as the CMake files
# set them ("" is the root).
INCLUDE_DIRS = {"kit": ("kit", ""), "app": ("app", "kit", "")}
# Generated headers and the sources they are made from.
GENERATED = ((".pb.h", ".proto"), (".h", ".h.in"))


class Declaration:
    """One LAYERS file: its layers, lowest first, and what is wrong in it."""

    def __init__(self, relative):
        self.relative = relative
        self.layers, self.layer_of, self.problems = [], {}, []
        path = ROOT / relative
        if not path.is_file():
            self.problems.append(f"{relative} is missing")
            return
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            names = line.split("#", 1)[0].split()
            if not names:
                continue
            for name in names:
                if name in self.layer_of:
                    self.problems.append(f"{relative}:{number} places {name} a second time")
                else:
                    self.layer_of[name] = len(self.layers)
            self.layers.append(names)

    def held_to(self, present, what):
        """What is wrong between the names placed and those in the tree."""
        unplaced, gone = sorted(present - set(self.layer_of)), sorted(set(self.layer_of) - present)
        if unplaced:
            self.problems.append(f"{what} that {self.relative} does not place: {', '.join(unplaced)}")
        if gone:
            self.problems.append(f"{self.relative} places what the tree does not hold: {', '.join(gone)}")


def read_declarations():
    """{area, or "" for the areas' own: Declaration}."""
    declared = {"": Declaration(DECLARATION)}
    areas = declared[""]
    areas.held_to({a for a in areas.layer_of if (ROOT / a).is_dir()} | set(SPLIT_AREAS), "areas")
    for area in SPLIT_AREAS:
        declared[area] = Declaration(f"{area}/{DECLARATION}")
        base = ROOT / area
        present = {p.name for p in base.iterdir() if p.name != "tests" and (
            p.is_dir() or p.suffix in SUFFIXES)} if base.is_dir() else set()
        declared[area].held_to(present, f"folders of {area}/")
    return declared


def production_files(areas):
    for area in areas:
        base = ROOT / area
        if not base.is_dir():
            continue
        for p in sorted(base.rglob("*")):
            if p.suffix in SUFFIXES and p.is_file() and "tests" not in p.relative_to(ROOT).parts:
                yield p


def node_of(path, areas):
    """The node a file belongs to (kit/db, app/main.cpp, platform), or None
    outside the areas."""
    parts = path.relative_to(ROOT).parts
    if parts[0] not in areas:
        return None
    if parts[0] in SPLIT_AREAS and len(parts) > 1:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def resolve(including, name, quoted):
    area = including.relative_to(ROOT).parts[0]
    roots = ([including.parent] if quoted else []) + [ROOT / d for d in INCLUDE_DIRS.get(area, ("",))]
    names = [name] + [name[:-len(made)] + source for made, source in GENERATED if name.endswith(made)]
    for candidate_name in names:
        for root in roots:
            candidate = (root / candidate_name).resolve()
            if candidate.is_file() and ROOT in candidate.parents and ROOT / "build" not in candidate.parents:
                return candidate
    return None


def written(quoted, name):
    return f'"{name}"' if quoted else f"<{name}>"


def edges(areas, system=None, outside=None):
    """{(from node, to node): [(file, line, include as written)]} of
    production code; the system interfaces included outside platform/ go
    into system, includes of test code or of files outside the areas into
    outside."""
    found = defaultdict(list)
    for p in production_files(areas):
        text = p.read_text(encoding="utf-8", errors="replace")
        a = node_of(p, areas)
        here = p.relative_to(ROOT).as_posix()
        if system is not None and a != "platform":
            for m in SYSTEM_RE.finditer(text):
                system.append((here, text.count("\n", 0, m.start()) + 1, m.group(1)))
        for m in INCLUDE_RE.finditer(text):
            quoted = m.group(1) is not None
            name = m.group(1) if quoted else m.group(2)
            target = resolve(p, name, quoted)
            if target is None:
                continue
            line = text.count("\n", 0, m.start()) + 1
            b = node_of(target, areas)
            if b is None or "tests" in target.relative_to(ROOT).parts:
                if outside is not None:
                    outside.append((here, line, written(quoted, name), target.relative_to(ROOT).as_posix()))
            elif a != b:
                found[(a, b)].append((here, line, written(quoted, name)))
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


def markdown(declared):
    """ARCHITECTURE.md's lists: {declaration's file: (title, [layer text])}."""
    lists = {}
    for area, declaration in declared.items():
        title = f"The areas (`{declaration.relative}`)" if not area else f"`{area}/` (`{declaration.relative}`)"
        lists[declaration.relative] = (f"{title}, lowest first:", [", ".join(sorted(layer))
                                                                   for layer in declaration.layers])
    return lists


def architecture_problems(declared):
    """Where ARCHITECTURE.md's lists disagree with the LAYERS files."""
    path = ROOT / ARCHITECTURE
    lines = path.read_text(encoding="utf-8").splitlines() if path.is_file() else []
    problems = []
    for relative, (title, expected) in markdown(declared).items():
        starts = [i for i, line in enumerate(lines) if line.endswith(f"(`{relative}`), lowest first:")]
        if not starts:
            problems.append(f"{ARCHITECTURE} lists no layers of {relative} (a line \"{title}\", then a numbered list)")
            continue
        listed, i = [], starts[0] + 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        while i < len(lines) and (m := re.match(r"\d+\.\s+(.*)$", lines[i])):
            listed.append(", ".join(sorted(n.strip() for n in m.group(1).split(","))))
            i += 1
        if listed != expected:
            problems.append(f"{ARCHITECTURE}:{starts[0] + 1} lists the layers of {relative} other than it "
                            "declares them;")
            for number in range(max(len(listed), len(expected))):
                was = listed[number] if number < len(listed) else "(none)"
                want = expected[number] if number < len(expected) else "(none)"
                if was != want:
                    problems.append(f"  layer {number + 1}: the list has {was}, {relative} {want}")
    # The folder tables: each placed folder of kit/ and app/ named in its
    # area's section (`name/`, or `main.cpp` as it stands).
    for area in SPLIT_AREAS:
        starts = [i for i, line in enumerate(lines) if line.startswith(f"### {area}/")]
        if not starts:
            problems.append(f"{ARCHITECTURE} has no table of {area}/ (a heading \"### {area}/ …\")")
            continue
        end = next((i for i in range(starts[0] + 1, len(lines)) if lines[i].startswith("#")), len(lines))
        section = "\n".join(lines[starts[0]:end])
        missing = sorted(name for name in declared[area].layer_of
                         if f"`{name}/`" not in section and f"`{name}`" not in section)
        if missing:
            problems.append(f"{ARCHITECTURE}:{starts[0] + 1} the table of {area}/ does not name "
                            f"{', '.join(missing)}")
    return problems


def main(argv):
    declared = read_declarations()
    areas = [a for layer in declared[""].layers for a in layer]
    if argv == ["--markdown"]:
        for title, layers in markdown(declared).values():
            print(f"{title}\n")
            for number, layer in enumerate(layers, 1):
                print(f"{number}. {layer}")
            print()
        return 0
    system, outside = [], []
    found = edges(areas, system, outside)
    if argv[:1] == ["--edges"] and len(argv) == 2:
        for (a, b), where in sorted(found.items()):
            if a == argv[1]:
                print(f"{a} -> {b}")
                for file, line, name in where:
                    print(f"  {file}:{line}  {name}")
        return 0
    if argv:
        print(__doc__[__doc__.index("Usage:"):].strip(), file=sys.stderr)
        return 2

    failed = False
    problems = [p for d in declared.values() for p in d.problems]
    if problems:
        failed = True
        print("the declared layers do not match the tree:")
        for problem in problems:
            print(f"  {problem}")

    against_areas, against_folders = [], []
    for (a, b), where in sorted(found.items()):
        area, _, name_a = a.partition("/")
        area_b, _, name_b = b.partition("/")
        if area != area_b:
            key, name_a, name_b, bad = "", area, area_b, against_areas
        else:
            key, bad = area, against_folders
        layer = declared[key].layer_of
        if name_a in layer and name_b in layer and layer[name_b] >= layer[name_a]:
            bad.append((a, b, f"{declared[key].relative} puts {name_a} on layer {layer[name_a] + 1}, "
                        f"{name_b} on layer {layer[name_b] + 1}", where))

    for title, bad in (("includes against the areas' order: an area includes only areas of the lines above "
                        "its own in LAYERS", against_areas),
                       ("includes against the folders' layers: a folder includes only folders of the lines "
                        "above its own in its area's LAYERS", against_folders)):
        if bad:
            failed = True
            print(title)
        for a, b, rule, where in bad:
            print(f"  {a} -> {b}: {rule}")
            for file, line, name in where:
                print(f"    {file}:{line}  {name}")

    if outside:
        failed = True
        print("production code includes test code or files outside the areas:")
        for file, line, name, target in outside:
            print(f"  {file}:{line}  {name}  ({target})")

    if system:
        failed = True
        print("the system's interfaces included outside platform/:")
        for file, line, name in system:
            print(f"  {file}:{line}  <{name}>")

    for area in SPLIT_AREAS:
        out = defaultdict(set)
        for a, b in found:
            if a.startswith(area + "/") and b.startswith(area + "/"):
                out[a].add(b)
        for group in cycles(set(out) | {b for bs in out.values() for b in bs}, out):
            failed = True
            members = set(group)
            print(f"{len(group)} folders of {area}/ include each other in a circle: "
                  f"{', '.join(n.split('/', 1)[1] for n in group)}")
            for a in group:
                for b in sorted(out[a] & members):
                    file, line, name = found[(a, b)][0]
                    print(f"  {a} -> {b}  ({len(found[(a, b)])}, first at {file}:{line})")

    if failed:
        print("Move what both sides need down to the lower folder, or let the lower one reach the "
              "higher through an interface the higher one fills. A folder changes layer only by an edit of "
              "its LAYERS, in the change that needs it.")

    stale = architecture_problems(declared)
    if stale:
        failed = True
        print(f"{ARCHITECTURE} and the LAYERS files disagree (check-folder-layers.py --markdown prints the lists):")
        for problem in stale:
            print(f"  {problem}")
    if failed:
        return 1
    for area, declaration in declared.items():
        names = sum(len(layer) for layer in declaration.layers)
        if area:
            pairs = sum(1 for a, b in found if a.startswith(area + "/") and b.startswith(area + "/"))
        else:
            pairs = len({(a.split("/")[0], b.split("/")[0]) for a, b in found} - {(n, n) for n in areas})
        print(f"{declaration.relative}: {names} {'areas' if not area else 'folders'} in "
              f"{len(declaration.layers)} layers, {pairs} edges; lowest first: "
              f"{' | '.join(', '.join(layer) for layer in declaration.layers)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
