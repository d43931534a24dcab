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
        # (steps, jobs, cores, what is said): jobs beyond the cores shorten
        # nothing; a part of the steps takes its share.
        cases = [(86, 1, 15, "about 18 minutes"), (86, 2, 15, "about 10 minutes"), (86, 4, 15, "about 6 minutes"),
                 (86, 6, 15, "about 5 minutes"), (86, 13, 15, "about 3 minutes"), (86, 40, 15, "about 3 minutes"),
                 (86, 6, 2, "about 10 minutes"), (3, 15, 15, "about 5 s"), (30, 4, 15, "about 130 s")]
        for steps_, jobs, cores, duration in cases:
            with self.subTest(steps=steps_, jobs=jobs, cores=cores):
                said = progress.plan(steps_, jobs, cores)
                self.assertIn(f"{steps_} steps", said)
                self.assertIn(f"{duration} with {jobs} job", said)

    def test_estimates_are_within_a_quarter_of_the_measured_builds(self):
        progress = load_script("build-progress.py")
        # Seconds measured from an empty compiler cache on a 15-core machine
        # other builds shared (the app's 86 steps; whisper.cpp fetched,
        # configured and built), and what is said for them.
        measured = [("app", 2, 619), ("app", 4, 358), ("app", 13, 184), ("whisper", 2, 76), ("whisper", 4, 55),
                    ("whisper", 4, 58), ("whisper", 13, 32)]
        for build, jobs, seconds in measured:
            with self.subTest(build=build, jobs=jobs):
                said = (progress.duration(progress.app_seconds(86, jobs, 15)) if build == "app"
                        else progress.duration(progress.whisper_seconds(jobs, 15)))
                number = int(said.split()[1]) * (60 if said.endswith("minutes") else 1)
                self.assertLess(abs(number - seconds), seconds / 4, said)


if __name__ == "__main__":
    sys.exit(unittest.main())
