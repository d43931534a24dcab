#!/usr/bin/env python3
"""The work-tree check: what a test run left in or changed of a git tree."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from scriptload import SCRIPTS, load_script, write_tree


def git(root, *args):
    subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True)


class CheckWorkTreeTest(unittest.TestCase):
    def test_cases(self):
        check = load_script("check-work-tree.py")
        # (what the tree holds before the run, what the run does, what is reported)
        cases = [
            ("a run that writes nothing", {}, lambda r: None, []),
            ("a new file", {}, lambda r: write_tree(r, {"shot.png": "x"}), ["shot.png (left or changed)"]),
            ("a new file under an ignored folder", {},
             lambda r: write_tree(r, {"build/shot.png": "x"}), []),
            ("an ignored folder written outside build/", {},
             lambda r: write_tree(r, {"scripts/__pycache__/x.pyc": "x"}), ["scripts/__pycache__/ (left or changed)"]),
            ("an ignored file written outside build/", {},
             lambda r: write_tree(r, {"compile_commands.json": "[]"}), ["compile_commands.json (left or changed)"]),
            ("an ignored folder there before and written again", {"scripts/__pycache__/x.pyc": "x"},
             lambda r: write_tree(r, {"scripts/__pycache__/y.pyc": "y"}),
             ["scripts/__pycache__/ (changed during the run)"]),
            ("a tracked file changed", {}, lambda r: write_tree(r, {"kept.txt": "other"}),
             ["kept.txt (left or changed)"]),
            ("a tracked file removed", {}, lambda r: (r / "kept.txt").unlink(), ["kept.txt (removed)"]),
            ("a file untracked before and left alone", {"notes.txt": "mine"}, lambda r: None, []),
            ("a file untracked before and rewritten", {"notes.txt": "mine"},
             lambda r: write_tree(r, {"notes.txt": "the run's"}), ["notes.txt (changed during the run)"]),
            ("a tracked file changed before and again", {"kept.txt": "edited"},
             lambda r: write_tree(r, {"kept.txt": "the run's"}), ["kept.txt (changed during the run)"]),
        ]
        for label, before, run, expected in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                git(root, "init", "-q")
                write_tree(root, {".gitignore": "build/\n__pycache__/\ncompile_commands.json\n",
                                  "kept.txt": "kept", "scripts/run.py": ""})
                git(root, "add", ".")
                git(root, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "start")
                write_tree(root, before)
                snapshot = check.state(root)
                run(root)
                self.assertEqual(check.changes(snapshot, check.state(root)), expected)

    def test_the_test_command_when_its_packages_fail(self):
        # The test command in a tree of its own, whose package step fails.
        # (what the step does, what the command prints)
        failed_log = "1/1 Test #1: kit_FooTest ...***Failed  0.1 sec\\n[ RUN      ] Foo.Bar\\nfoo.cpp:3: Failure\\n"
        cases = [
            ("it leaves a file behind", 'echo x > "$(dirname "$0")/../left.txt"',
             "left.txt (left or changed)"),
            ("no snapshot is left to compare, a test log is",
             f'b="$(dirname "$0")/../build"; rm "$b/work-tree-before.json"; '
             f'printf "{failed_log}" > "$b/asan-tests.log"',
             "== why the tests in asan-tests.log failed"),
        ]
        for label, step, printed in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                git(root, "init", "-q")
                for name in ("test.sh", "check-work-tree.py", "failure-digest.py"):
                    write_tree(root, {f"scripts/{name}": (SCRIPTS / name).read_text()})
                write_tree(root, {".gitignore": "build/\n", "scripts/install-deps.sh": f"{step}\nexit 3\n"})
                git(root, "add", ".")
                git(root, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "start")
                run = subprocess.run(["bash", str(root / "scripts/test.sh")], capture_output=True, text=True,
                                     timeout=120)
                self.assertEqual(run.returncode, 3, run.stderr)
                self.assertIn(printed, run.stdout)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give the tree to another user")
    def test_a_tree_another_user_owns(self):
        # As the test command run through sudo sees the user's clone.
        check = load_script("check-work-tree.py")
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            git(root, "init", "-q")
            write_tree(root, {"kept.txt": "kept"})
            git(root, "add", ".")
            git(root, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "start")
            for path in [root, *root.rglob("*")]:
                os.lchown(path, 65534, 65534)
            snapshot = check.state(root)
            write_tree(root, {"shot.png": "x"})
            self.assertEqual(check.changes(snapshot, check.state(root)), ["shot.png (left or changed)"])


if __name__ == "__main__":
    sys.exit(unittest.main())
