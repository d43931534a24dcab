#!/usr/bin/env python3
"""Checks that every test of every test program runs in exactly one CTest test.

Test files compile in batches, one program a batch, and each file's CTest
test runs its program with a filter for the file's own tests. A test that no
filter selects would never run, and one that two select would run twice
(with the other file's labels); this finds both.

Usage: check-test-filters.py BUILD_FOLDER
"""
import fnmatch
import json
import os
import subprocess
import sys
from collections import defaultdict


def listed_tests(program):
    """The program's enabled tests as Suite.Name, from --gtest_list_tests."""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True, env=env,
                         timeout=120, check=True).stdout
    names, suite = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            names.append(suite + line.split()[0])
    return [n for n in names if ".DISABLED_" not in n and not n.startswith("DISABLED_")]


def matches(name, gtest_filter):
    positive = gtest_filter.split("-", 1)[0]
    return any(fnmatch.fnmatchcase(name, p) for p in positive.split(":") if p)


def check(tests_by_program, list_tests=listed_tests):
    """Problems as sentences; tests_by_program maps a program to (test, filter) pairs."""
    problems = []
    for program, tests in sorted(tests_by_program.items()):
        for name in list_tests(program):
            owners = [test for test, f in tests if matches(name, f)]
            if not owners:
                problems.append(f"{name} of {os.path.basename(program)} runs in no test")
            elif len(owners) > 1:
                problems.append(f"{name} of {os.path.basename(program)} runs in {', '.join(owners)}")
    return problems


def tests_by_program(build):
    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                           check=True).stdout
    result = defaultdict(list)
    for test in json.loads(shown)["tests"]:
        command = test.get("command", [])
        if "--" not in command:
            continue
        args = command[command.index("--") + 1:]
        filters = [a[len("--gtest_filter="):] for a in args[1:] if a.startswith("--gtest_filter=")]
        result[args[0]].append((test["name"], filters[0] if filters else "*"))
    return result


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(tests_by_program(sys.argv[1]))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} tests run in no test or in more than one", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
