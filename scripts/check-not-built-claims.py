#!/usr/bin/env python3
"""Fails on a text that says a part is missing while the tree holds it.

The READMEs and the scripts' comments tell a newcomer what does not exist
yet ("... is not built yet", "There is no window yet ..."). Such a sentence
goes stale the day the part lands. Every one of them must be listed in
CLAIMS below with what would show the part built (files and a pattern in
them); the check fails when that evidence is found, when a sentence of the
kind is not listed, and when a listed sentence is no longer in any text.

Usage: check-not-built-claims.py   (the whole tree)
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SKIPPED_DIRS = {"build", "node_modules", ".git"}
# The wordings of "this does not exist yet".
NOT_YET = re.compile(
    r"\bnot (?:built|written|made|there) yet\b|\bno (?:window|page|dialog|button|form)(?: for it)? yet\b"
    r"|\bnot yet (?:built|written)\b", re.IGNORECASE)

# {words of the sentence: (what would exist once it is built, file globs, pattern)}
CLAIMS = {
    "The call-details extension has no window yet": (
        "an extension package with the call-details extension's id",
        ["**/*.json", "**/*.js", "**/*.html"],
        r"2ECBD7B9-1DEE-4E48-9381-AC9E9AA8B4FA",
    ),
}


def texts(root):
    """(path, text) of every README and of each script's comments."""
    for path in sorted(root.rglob("*.md")):
        if not SKIPPED_DIRS.intersection(path.relative_to(root).parts):
            yield path, path.read_text(encoding="utf-8", errors="replace")
    for path in sorted(root.glob("scripts/*.sh")):
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        # A comment's lines form a paragraph; a code line ends it.
        yield path, "\n".join(re.sub(r"^\s*#+ ?", "", l) if l.lstrip().startswith("#") else "" for l in lines)


def sentences(text):
    """The sentences of the text, each on one line: a paragraph's lines
    joined, then cut after a full stop that a capital or a quote follows."""
    for paragraph in re.split(r"\n\s*\n", text):
        joined = " ".join(line.strip() for line in paragraph.splitlines())
        yield from (s for s in re.split(r"(?<=[.!?])\s+(?=[A-Z\"`(])", joined) if s)


def evidence(root, globs, pattern):
    """The first file under root that holds pattern, or None."""
    found = re.compile(pattern)
    for glob in globs:
        for path in sorted(root.glob(glob)):
            if SKIPPED_DIRS.intersection(path.relative_to(root).parts) or not path.is_file():
                continue
            if found.search(path.read_text(encoding="utf-8", errors="replace")):
                return path
    return None


def problems(root, claims):
    root = Path(root)
    seen = set()
    for path, text in texts(root):
        name = path.relative_to(root)
        for sentence in sentences(text):
            if not NOT_YET.search(sentence):
                continue
            words = next((w for w in claims if w in sentence), None)
            if words is None:
                yield (f"{name}: says something is missing, and the check does not know what would show it "
                       f"built: {sentence!r} (make it true, or list it in CLAIMS)")
                continue
            seen.add(words)
            what, globs, pattern = claims[words]
            built = evidence(root, globs, pattern)
            if built:
                yield f"{name}: says {words!r}, but {built.relative_to(root)} holds {what}"
    for words in claims:
        if words not in seen:
            yield f"CLAIMS lists {words!r}, which no text says any more: drop it"


def main():
    found = list(problems(ROOT, CLAIMS))
    for line in found:
        print(line)
    if found:
        print("A text says a part is missing: say what the system does now.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
