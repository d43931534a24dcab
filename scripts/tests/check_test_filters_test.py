#!/usr/bin/env python3
"""The test-filter check: which listed tests run in no CTest test or in two."""

import sys
import unittest

from scriptload import load_script


def load_check():
    return load_script("check-test-filters.py")


class CheckTestFiltersTest(unittest.TestCase):
    def test_cases(self):
        check = load_check()
        own = lambda suite, name: f"{suite}.{name}:{suite}/*.{name}:*/{suite}.{name}/*:{suite}.{name}/*"
        cases = [
            # (what the program lists, its tests and their filters, the problems expected)
            ("each file's tests in its own test", ["A.x", "B.y"],
             [("a", own("A", "x")), ("b", own("B", "y"))], []),
            ("typed and parameterised names", ["T/0.x", "T/1.x", "P/Q.y/0", "P/Q.y/1"],
             [("t", own("T", "x")), ("q", own("Q", "y"))], []),
            ("a test no filter selects", ["A.x", "A.lost"], [("a", own("A", "x"))],
             ["A.lost of prog runs in no test"]),
            ("one suite shared by two files, each its own names", ["S.x", "S.y"],
             [("a", own("S", "x")), ("b", own("S", "y"))], []),
            ("a suite filter over another file's test", ["S.x", "S.y"],
             [("a", "S.*"), ("b", own("S", "y"))], ["S.y of prog runs in a, b"]),
            ("a whole-program test", ["A.x"], [("all", "*")], []),
        ]
        for label, listed, tests, expected in cases:
            with self.subTest(label):
                self.assertEqual(check.check({"/b/prog": tests}, lambda _: listed), expected)


if __name__ == "__main__":
    sys.exit(unittest.main())
