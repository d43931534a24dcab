#!/usr/bin/env python3
"""Prints, for each test that failed in a ctest run, the lines of its output
that say why: assertion failures, sanitizer reports, crashes and the last
lines before an abort. CI keeps only the head and the tail of a run's
output, so a failure deep inside a long test's log is lost without this.

Usage: failure-digest.py <ctest console log> [<log> ...]
(the output of `ctest --output-on-failure`)
"""
import re
import sys
from pathlib import Path

WHY = re.compile(
    r": Failure$|\[  FAILED  \]|^==\d+==ERROR: |WARNING: ThreadSanitizer|SUMMARY: |runtime error|"
    r"^  Expected|^Expected|^Which is|^Value of|^  Actual|terminate called|what\(\): |Aborted|"
    r"Segmentation fault"
)
MAX_LINES = 80


RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*\*\*\*(.*)$")
NEXT = re.compile(r"^\s*(\d+/\d+ Test\s+#\d+:|Start\s+\d+:|\d+% tests passed)")


def failures(log: str):
    """The output of each failed test in a ctest run's console log
    (--output-on-failure prints it right after the test's result line)."""
    found = []
    current = None
    for line in log.splitlines():
        if current is not None and NEXT.match(line):
            found.append(current)
            current = None
        match = RESULT.match(line)
        if match:
            current = (match.group(1), match.group(2).strip(), [])
        elif current is not None:
            current[2].append(line)
    if current is not None:
        found.append(current)
    return found


def digest(name: str, result: str, lines: list[str]) -> list[str]:
    keep = set()
    running = None
    for i, line in enumerate(lines):
        if line.startswith("[ RUN"):
            running = i
        if WHY.search(line):
            keep.update(range(max(0, i - 2), min(len(lines), i + 4)))
            # The case the failure belongs to.
            if running is not None:
                keep.add(running)
    # A test killed by a signal or a timeout often says nothing: its last
    # lines show where it was.
    keep.update(range(max(0, len(lines) - 8), len(lines)))
    out = [f"--- {name}: {result}"]
    last = -2
    for i in sorted(keep):
        if i != last + 1:
            out.append("  ...")
        out.append("  " + lines[i])
        last = i
    if len(out) > MAX_LINES:
        out = out[: MAX_LINES - 1] + [f"  ... ({len(out) - MAX_LINES + 1} more lines)"]
    return out


FIRST = re.compile(r": Failure$|^==\d+==ERROR: |WARNING: ThreadSanitizer|runtime error|terminate called")
SHORT_LINES = 6


def short(name: str, lines: list[str]) -> list[str]:
    """The first reason a test failed, in a few lines: CI keeps the tail of
    a run's output, and a long digest before it pushes the reason out."""
    out = [f"- {name}"]
    for i, line in enumerate(lines):
        if FIRST.search(line):
            out += ["    " + l.strip()[:200] for l in lines[i : i + SHORT_LINES - 1]]
            break
    else:
        out += ["    " + l.strip()[:200] for l in lines[-3:]]
    return out


def main() -> int:
    briefs = []
    for path in sys.argv[1:]:
        log = Path(path)
        if not log.exists():
            continue
        found = failures(log.read_text(errors="replace"))
        if not found:
            continue
        print(f"== why the tests in {log.name} failed")
        for name, result, lines in found:
            print("\n".join(digest(name, result, lines)))
            briefs += short(name, lines)
    if briefs:
        print("== in short")
        print("\n".join(briefs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
