#!/usr/bin/env python3
"""What a test run did to the work tree: a file it left outside build/
(whether git ignores it or not), or a tracked file it changed or removed.

  check-work-tree.py snapshot FILE   writes the tree's state before the run
  check-work-tree.py check FILE      compares the tree now with FILE

A file already untracked or changed before the run counts only when the run
changed it further (its content differs from the snapshot's).
"""

import hashlib
import json
import subprocess
import sys
from pathlib import Path


def git(root, *args):
    # The test command run through sudo reads a clone its user owns: git's
    # ownership check would refuse it, though the same run builds and runs
    # that clone's code anyway.
    return subprocess.run(["git", "-c", f"safe.directory={root}", "-C", str(root), *args], check=True,
                          capture_output=True, text=True).stdout


def digest(path):
    try:
        return hashlib.sha256(path.read_bytes()).hexdigest()
    except FileNotFoundError:
        return "removed"
    except IsADirectoryError:
        return "folder"


def folder_digest(path):
    """The names, sizes and times of what an ignored folder holds."""
    found = hashlib.sha256()
    for entry in sorted(path.rglob("*")):
        try:
            info = entry.lstat()
        except FileNotFoundError:
            continue
        found.update(f"{entry.relative_to(path)} {info.st_size} {info.st_mtime_ns}\n".encode())
    return found.hexdigest()


# Test output belongs here; everything else in the tree is watched.
OUTPUT = "build/"


def state(root):
    """{path: digest} of every file git shows as untracked or changed, and
    of every ignored file or folder but the build folder."""
    root = Path(root)
    paths = set(git(root, "ls-files", "--others", "--exclude-standard", "-z").split("\0"))
    # What .gitignore hides (a __pycache__ folder, a cache) is a leftover
    # too; an ignored folder is listed once, by what it holds.
    ignored = {}
    for path in git(root, "ls-files", "--others", "--ignored", "--exclude-standard", "--directory",
                    "-z").split("\0"):
        if not path or path == OUTPUT or path.startswith(OUTPUT):
            continue
        full = root / path
        ignored[path] = folder_digest(full) if path.endswith("/") and full.is_dir() else digest(full)
    # Staged and unstaged changes alike; a removed file is a change too.
    paths |= set(git(root, "diff", "HEAD", "--name-only", "--no-renames", "-z").split("\0"))
    paths.discard("")
    return {**{p: digest(root / p) for p in sorted(paths)}, **ignored}


def changes(before, after):
    """The paths the run left or changed, each with what happened."""
    found = []
    for path, now in after.items():
        if path not in before:
            found.append(f"{path} ({'removed' if now == 'removed' else 'left or changed'})")
        elif before[path] != now:
            found.append(f"{path} (changed during the run)")
    return found


def main(argv):
    if len(argv) != 3 or argv[1] not in ("snapshot", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(__file__).resolve().parent.parent
    if argv[1] == "snapshot":
        Path(argv[2]).write_text(json.dumps(state(root)))
        return 0
    found = changes(json.loads(Path(argv[2]).read_text()), state(root))
    if found:
        print("the test run changed the work tree (test output belongs under build/):")
        for line in found:
            print("  " + line)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
