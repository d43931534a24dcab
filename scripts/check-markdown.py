#!/usr/bin/env python3
"""Fails on Markdown that a code formatter has been run over.

A C++ formatter knows nothing of Markdown: it glues a heading's marks to
its text ("#Architecture", which no longer renders as a heading) and pads
lines with long runs of blanks. This check reads every .md file of the
tree (outside build folders and node_modules) and reports each line that
holds more than 200 blanks, and each heading whose marks are not followed
by a space, outside fenced code blocks.

Usage: check-markdown.py [FILE...]   (no files: the whole tree)
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAX_BLANKS = 200
SKIPPED_DIRS = {"build", "node_modules", ".git"}
# Up to three spaces may precede a heading; "#include" in a fenced block is
# no heading and fences are skipped before this is asked.
HEADING_WITHOUT_SPACE = re.compile(r"^ {0,3}#{1,6}[^#\s]")
FENCE = re.compile(r"^ {0,3}(```|~~~)")


def markdown_files():
    for path in sorted(ROOT.rglob("*.md")):
        if not SKIPPED_DIRS.intersection(path.relative_to(ROOT).parts):
            yield path


def problems(path):
    in_fence = False
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        blanks = line.count(" ") + line.count("\t")
        if blanks > MAX_BLANKS:
            yield number, f"{blanks} blanks on one line"
        if not in_fence and HEADING_WITHOUT_SPACE.match(line):
            yield number, f"heading without a space after its marks: {line.strip()[:40]!r}"


def main(args):
    paths = [Path(a).resolve() for a in args] or list(markdown_files())
    failed = 0
    for path in paths:
        for number, why in problems(path):
            print(f"{path.relative_to(ROOT) if path.is_relative_to(ROOT) else path}:{number}: {why}")
            failed += 1
    if failed:
        print("Markdown damaged by a formatter: mend these lines by hand "
              "(never run a formatter over .md files).", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
