#!/usr/bin/env python3
"""run.sh's consent step over the settings files a user can have: it never
stops the start, sets only absent keys, and leaves a file it cannot read
for the app to set aside."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "onboarding-consent.py"
KEYS = ["isOnboardingAccessibilityDone", "isOnboardingScreenRecordingDone"]


def run(content):
    """The step's exit status, its error output and the file afterwards
    (None when there is none)."""
    with tempfile.TemporaryDirectory() as root:
        path = Path(root) / "ai.t52.meta.json"
        if content is not None:
            path.write_bytes(content)
        done = subprocess.run([sys.executable, str(SCRIPT), str(path)], capture_output=True, text=True)
        return done.returncode, done.stderr, path.read_bytes() if path.exists() else None


class OnboardingConsentTest(unittest.TestCase):
    def test_unreadable_files_are_left_for_the_app(self):
        for name, content in [
            ("broken JSON", b'{"isOnboardingAccessibilityDone": tr'),
            ("no object", b"[1, 2]"),
            ("not text", b"\xff\xfe\x00garbage"),
            ("nested past the parser", b"[" * 100000 + b"]" * 100000),
            ("valid but too large", b'{"pad": "' + b" " * (5 << 20) + b'"}'),
        ]:
            with self.subTest(name):
                code, error, after = run(content)
                self.assertEqual(code, 0, error)
                self.assertEqual(after, content)
                self.assertIn("the app sets it aside", error)

    def test_only_absent_keys_are_set(self):
        for name, content, expected in [
            ("no file", None, {k: True for k in KEYS}),
            ("empty object", b"{}", {k: True for k in KEYS}),
            ("a choice of the user", b'{"isOnboardingAccessibilityDone": false, "other": 1}',
             {KEYS[0]: False, KEYS[1]: True, "other": 1}),
        ]:
            with self.subTest(name):
                code, error, after = run(content)
                self.assertEqual(code, 0, error)
                self.assertEqual(json.loads(after), expected)


if __name__ == "__main__":
    unittest.main()
