#!/usr/bin/env python3
"""What run.sh says of the app's build: the plan first, then shares done in
place of ninja's counters, every other line as it came."""

import io
import sys
import unittest

from scriptload import load_script


def steps(total, upto=None):
    return [f"[{n}/{total}] Building CXX object unity_{n}.cpp.o\n" for n in range(1, (upto or total) + 1)]


CHECK = ["[0/2] Re-checking globbed directories...\n"]


class BuildProgressTest(unittest.TestCase):
    def test_cases(self):
        progress = load_script("build-progress.py")
        full = progress.plan(81, 4)
        # (what the build prints, cores, what run.sh says: whole lines, or a
        # line's start ending in "…")
        cases = [
            ("a first build", ["build.sh: configuring the release build\n"] + CHECK + steps(81), 4,
             ["build.sh: configuring the release build", full, "run.sh: building the app: 1 % (1 of 81 steps)"]
             + [f"run.sh: building the app: {tens}…" for tens in range(1, 10)]
             + ["run.sh: building the app: 100 % (81 of 81 steps)"]),
            ("nothing to rebuild", CHECK + ["ninja: no work to do.\n"], 4, ["ninja: no work to do."]),
            ("a warning and a failure pass in place",
             CHECK + steps(3, 1) + ["unity_1.cpp:3: warning: unused\n", "FAILED: unity_2.cpp.o\n"], 15,
             [progress.plan(3, 15), "run.sh: building the app: 33 % (1 of 3 steps)",
              "unity_1.cpp:3: warning: unused", "FAILED: unity_2.cpp.o"]),
        ]
        for label, lines, cores, expected in cases:
            with self.subTest(label):
                out = io.StringIO()
                progress.share(lines, out, cores)
                said = out.getvalue().splitlines()
                self.assertEqual(len(said), len(expected), said)
                for line, want in zip(said, expected):
                    if want.endswith("…"):
                        self.assertTrue(line.startswith(want[:-1]), (line, want))
                    else:
                        self.assertEqual(line, want)
                self.assertFalse([l for l in said if l.startswith("[")], "ninja's counters are shown")

    def test_the_plan_says_what_and_how_long(self):
        progress = load_script("build-progress.py")
        # (steps, jobs, minutes said): a fresh clone took 5 minutes with 13
        # jobs, its longest chain of steps; more jobs do not shorten that.
        cases = [(81, 1, 23), (81, 4, 6), (81, 13, 5), (81, 15, 5), (3, 15, 1)]
        for steps_, jobs, minutes in cases:
            with self.subTest(steps=steps_, jobs=jobs):
                said = progress.plan(steps_, jobs)
                self.assertIn(f"{steps_} steps", said)
                self.assertIn(f"about {minutes} minute", said)
                self.assertIn(f"with {jobs} job", said)


if __name__ == "__main__":
    sys.exit(unittest.main())
