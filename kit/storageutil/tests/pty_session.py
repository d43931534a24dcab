#!/usr/bin/env python3
"""Drives one run of a program on a pseudo-terminal, as a user at a terminal
would: waits for each expected text, then types the next answer.

Reads a JSON object on standard input:
  {"argv": [...], "env": {...}, "cwd": "...",
   "steps": [{"expect": "text"}, {"send": "line"}, {"eof": true},
             {"interrupt": true}, {"sleep": seconds}], "timeout": seconds}
Writes a JSON object: {"transcript": everything the terminal showed,
"status": the exit status (or -signal), "missed": the first expected text
that never came, or null}.
"""
import json
import os
import pty
import select
import sys
import time


def main():
    spec = json.load(sys.stdin)
    timeout = spec.get("timeout", 60)
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(spec.get("env", {}))
        if spec.get("cwd"):
            os.chdir(spec["cwd"])
        os.execv(spec["argv"][0], spec["argv"])
    seen = b""
    position = 0

    def pump(limit):
        nonlocal seen
        ready, _, _ = select.select([fd], [], [], limit)
        if not ready:
            return True
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return False
        if not chunk:
            return False
        seen += chunk
        return True

    missed = None
    for step in spec["steps"]:
        if "expect" in step:
            wanted = step["expect"].encode()
            deadline = time.monotonic() + timeout
            while seen.find(wanted, position) < 0:
                if time.monotonic() > deadline or not pump(0.1):
                    break
            at = seen.find(wanted, position)
            if at < 0:
                missed = step["expect"]
                break
            position = at + len(wanted)
        elif "send" in step:
            os.write(fd, step["send"].encode() + b"\n")
        elif step.get("eof"):
            os.write(fd, b"\x04")
        elif step.get("interrupt"):
            os.write(fd, b"\x03")
        elif "sleep" in step:
            deadline = time.monotonic() + step["sleep"]
            while time.monotonic() < deadline and pump(0.05):
                pass
    status = None
    deadline = time.monotonic() + timeout
    while status is None and time.monotonic() < deadline:
        alive = pump(0.1)
        done, got = os.waitpid(pid, os.WNOHANG)
        if done:
            status = got
        elif not alive:
            time.sleep(0.05)
    if status is None:
        os.kill(pid, 9)
        _, status = os.waitpid(pid, 0)
    while pump(0.05):
        pass
    code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
    json.dump({"transcript": seen.decode("utf-8", "replace"), "status": code, "missed": missed}, sys.stdout)


if __name__ == "__main__":
    main()
