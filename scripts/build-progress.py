#!/usr/bin/env python3
"""What scripts/run.sh says about the app's build, from the build's output.

  build-progress.py JOBS    reads the build's output; at its first step it
                            says what the build does (its steps) and about
                            how long it takes with JOBS parallel jobs, then
                            its progress as a share done; every other line
                            (a warning, an error, CMake's) passes as it came

The time is the processor time of a full optimised build with an empty
compiler cache, shared out over the jobs, and never below the steps that
must run one after another: 980 s of processor time for its 81 steps and
5 min 38 s with 4 jobs (GCC 12, measured on a 15-core AMD EPYC machine
that other builds shared); with 13 jobs a fresh clone still took 5
minutes, the longest chain of steps (the libraries' precompiled headers,
their largest files, the links and main.cpp). A compiler cache that holds
the sources shortens it.
"""

import math
import re
import sys

FULL_STEPS = 81
FULL_PROCESSOR_SECONDS = 980
LONGEST_CHAIN_SECONDS = 300
# How much of the cores the build keeps busy (measured: 980 s over 4 jobs
# in 338 s).
BUSY = 0.72
STEP = re.compile(r"^\[(\d+)/(\d+)\] ")
CHECKS = re.compile(r"Re-checking globbed directories|Re-running CMake")
# A share is said again every this many percent (and at the end).
EVERY = 10


def plan(steps, jobs):
    share = min(steps, FULL_STEPS) / FULL_STEPS
    seconds = share * max(FULL_PROCESSOR_SECONDS / (max(jobs, 1) * BUSY), LONGEST_CHAIN_SECONDS)
    minutes = max(1, math.ceil(seconds / 60))
    return (f"run.sh: building the app (optimised, {steps} steps): about {minutes} minute"
            f"{'s' if minutes > 1 else ''} with {jobs} job{'s' if jobs > 1 else ''} and an empty "
            f"compiler cache, less with a filled one")


def share(lines, out, jobs):
    said = None
    for line in lines:
        step = STEP.match(line)
        # The check of CMake's globbed folders runs first, as a build of its own.
        if step and CHECKS.search(line):
            continue
        if not step:
            out.write(line)
            out.flush()
            continue
        done, total = int(step.group(1)), int(step.group(2))
        if said is None:
            out.write(plan(total, jobs) + "\n")
            said = -EVERY
        percent = 100 * done // max(total, 1)
        if percent // EVERY > said // EVERY or (done == total and percent != said):
            out.write(f"run.sh: building the app: {percent} % ({done} of {total} steps)\n")
            out.flush()
            said = percent


def main(args):
    if len(args) != 1 or not args[0].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    share(sys.stdin, sys.stderr, int(args[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
