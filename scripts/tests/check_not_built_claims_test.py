#!/usr/bin/env python3
"""The check of texts that say a part is missing, on small trees."""

import sys
import tempfile
import unittest
from pathlib import Path

from scriptload import load_script, write_tree

# What would show the tag window built: its source naming its window.
CLAIMS = {"There is no window yet to tag": ("the tag window", ["app/**/*.cpp"], r'"tag-window"')}
TAG_WINDOW = {"app/tags/TagWindow.cpp": 'window->setObjectName("tag-window");\n'}


class CheckNotBuiltClaimsTest(unittest.TestCase):
    def test_cases(self):
        check = load_script("check-not-built-claims.py")
        # (what the tree holds, the problems reported, each by its start)
        cases = [
            ("a listed sentence whose part is missing", {"README.md": "There is no window yet to tag a frame.\n"},
             []),
            ("a listed sentence whose part exists",
             {"README.md": "There is no window yet to tag a frame.\n", **TAG_WINDOW},
             ["README.md: says 'There is no window yet to tag', but app/tags/TagWindow.cpp holds the tag window"]),
            ("a listed sentence cut over two lines",
             {"app/tags/README.md": "Frames are tagged in code. There is no window\nyet to tag a frame.\n",
              **TAG_WINDOW},
             ["app/tags/README.md: says 'There is no window yet to tag', but app/tags/TagWindow.cpp"]),
            ("a sentence of the kind nobody listed",
             {"README.md": "There is no window yet to tag.\n\nAlt+W opens nothing: it is not built yet.\n"},
             ["README.md: says something is missing, and the check does not know what would show it built: "
              "'Alt+W opens nothing: it is not built yet.'"]),
            ("a script's comment", {"README.md": "There is no window yet to tag.\n",
                                    "scripts/run.sh": "# The onboarding is not built\n# yet.\nexit 0\n"},
             ["scripts/run.sh: says something is missing"]),
            ("a listed sentence no text says any more", {"README.md": "The tag window tags a frame.\n"},
             ["CLAIMS lists 'There is no window yet to tag', which no text says any more"]),
            ("a build folder's copy is not read",
             {"README.md": "There is no window yet to tag.\n", "build/deps/README.md": "It is not built yet.\n"},
             []),
        ]
        for label, files, expected in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                write_tree(folder, files)
                found = list(check.problems(Path(folder), CLAIMS))
                self.assertEqual(len(found), len(expected), found)
                for line, start in zip(found, expected):
                    self.assertTrue(line.startswith(start), line)


if __name__ == "__main__":
    sys.exit(unittest.main())
