#!/usr/bin/env python3
"""What scripts/run.sh and scripts/install-deps.sh say about their builds.

  build-progress.py JOBS    reads the app's build output; at its first step
                            it says what the build does (its steps) and about
                            how long it takes with JOBS parallel jobs, then
                            its progress as a share done; every other line
                            (a warning, an error, CMake's) passes as it came
  build-progress.py --whisper JOBS
                            prints about how long whisper.cpp's build takes
                            with JOBS jobs ("about 40 s")

Both estimates are for an empty compiler cache and never count more jobs
than the machine has cores: a fixed part plus a part shared out over the
jobs, with the longest chain of steps as the floor, fitted on a 15-core AMD
EPYC machine that other builds shared (GCC 12). The app's 86 steps took
619 s with 2 jobs, 358 s with 4 and a fresh clone's 184 s with 13 (548 s
with 4 while the machine's load stood at 20); a schedule of the measured
steps over the build's graph gives 610, 361 and 194 s, its longest chain
175 to 190 s. whisper.cpp, fetched, configured and built at a lower
priority than the other builds, took 76 s with 2 jobs, 55 s and 58 s with
4 and 32 s with 13 (its steps about 120 s of processor time, their longest
chain about 30 s). A compiler cache that holds the sources shortens the
app's build.
"""

import os
import re
import sys

FULL_STEPS = 86
APP_FIXED_SECONDS = 118
APP_SHARED_SECONDS = 983
APP_LONGEST_CHAIN_SECONDS = 185
WHISPER_FIXED_SECONDS = 24
WHISPER_SHARED_SECONDS = 104
WHISPER_LONGEST_CHAIN_SECONDS = 30
STEP = re.compile(r"^\[(\d+)/(\d+)\] ")
CHECKS = re.compile(r"Re-checking globbed directories|Re-running CMake")
# A share is said again every this many percent (and at the end).
EVERY = 10


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def working_jobs(jobs, machine_cores=None):
    """Jobs beyond the cores wait for one: they shorten nothing."""
    return max(1, min(jobs, machine_cores or cores()))


def app_seconds(steps, jobs, machine_cores=None):
    share = min(steps, FULL_STEPS) / FULL_STEPS
    j = working_jobs(jobs, machine_cores)
    return share * max(APP_FIXED_SECONDS + APP_SHARED_SECONDS / j, APP_LONGEST_CHAIN_SECONDS)


def whisper_seconds(jobs, machine_cores=None):
    j = working_jobs(jobs, machine_cores)
    return max(WHISPER_FIXED_SECONDS + WHISPER_SHARED_SECONDS / j, WHISPER_LONGEST_CHAIN_SECONDS)


def duration(seconds):
    """Whole minutes from two and a half on, else tens of seconds, under a
    minute fives: never a quarter off."""
    if seconds >= 150:
        return f"about {round(seconds / 60)} minutes"
    step = 10 if seconds >= 60 else 5
    return f"about {max(step, round(seconds / step) * step)} s"


def plan(steps, jobs, machine_cores=None):
    return (f"run.sh: building the app (optimised, {steps} steps): "
            f"{duration(app_seconds(steps, jobs, machine_cores))} with {jobs} job{'s' if jobs > 1 else ''} "
            f"and an empty compiler cache, less with a filled one")


def share(lines, out, jobs, machine_cores=None):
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
            out.write(plan(total, jobs, machine_cores) + "\n")
            said = -EVERY
        percent = 100 * done // max(total, 1)
        if percent // EVERY > said // EVERY or (done == total and percent != said):
            out.write(f"run.sh: building the app: {percent} % ({done} of {total} steps)\n")
            out.flush()
            said = percent


def main(args):
    if len(args) == 2 and args[0] == "--whisper" and args[1].isdigit():
        print(duration(whisper_seconds(int(args[1]))))
        return 0
    if len(args) != 1 or not args[0].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    share(sys.stdin, sys.stderr, int(args[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
