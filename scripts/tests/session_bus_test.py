#!/usr/bin/env python3
"""session-bus.sh: the command gets the user's bus when it answers, else a
bus of its own that ends with it, and what that bus started ends too."""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from scriptload import SCRIPTS

# Services the app's start brings up on its session bus, as D-Bus starts them.
SERVICES = ["org.freedesktop.secrets", "org.a11y.Bus", "ca.desrt.dconf"]
# The command: names its bus, starts each service and names its process.
COMMAND = """
echo "bus $DBUS_SESSION_BUS_ADDRESS"
echo "pid bus $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.DBus | sed 's/.*uint32 \\([0-9]*\\).*/\\1/')"
for name in %s; do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \\
    --method org.freedesktop.DBus.StartServiceByName "$name" 0 > /dev/null
  pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \\
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" | sed 's/.*uint32 \\([0-9]*\\).*/\\1/')
  echo "pid $name $pid"
done
exit 7
""" % " ".join(SERVICES)
HANG_GUARD = 60


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie the test's own children left is ended too.
    return Path(f"/proc/{pid}/stat").read_text().split()[2] != "Z"


class SessionBusTest(unittest.TestCase):
    def run_script(self, home, bus):
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["HOME"] = home
        env.pop("XDG_RUNTIME_DIR", None)
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        done = subprocess.run(["bash", str(SCRIPTS / "session-bus.sh"), "sh", "-c", COMMAND], env=env,
                              capture_output=True, text=True, timeout=HANG_GUARD)
        lines = [l.split() for l in done.stdout.splitlines()]
        return done.returncode, next(l[1] for l in lines if l[0] == "bus"), \
            {l[1]: int(l[2]) for l in lines if l[0] == "pid" and len(l) == 3}, done.stderr

    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            own = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                 capture_output=True, text=True, check=True, timeout=HANG_GUARD).stdout.split()
            users_bus, users_bus_pid = own[0], int(own[1])
            self.addCleanup(os.kill, users_bus_pid, 15)
            # (given bus, whether the command runs on it)
            cases = [
                ("no bus", None, False),
                ("a bus that does not answer", f"unix:path={folder}/gone", False),
                ("the user's own bus", users_bus, True),
            ]
            for label, given, kept in cases:
                with self.subTest(label):
                    home = Path(folder) / label.replace(" ", "-").replace("'", "")
                    (home / ".cache").mkdir(parents=True)
                    status, bus, pids, errors = self.run_script(str(home), given)
                    self.assertEqual(status, 7, errors)
                    self.assertEqual(bus == given, kept, bus)
                    self.assertEqual(sorted(pids), sorted(SERVICES + ["bus"]), errors)
                    left = lambda: sorted(name for name, pid in pids.items() if alive(pid))
                    deadline = time.monotonic() + HANG_GUARD
                    while (left() if not kept else []) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    if kept:
                        # The user's bus and its services stay theirs.
                        self.assertTrue(alive(users_bus_pid))
                        self.assertEqual(pids["bus"], users_bus_pid)
                        self.assertEqual(left(), sorted(SERVICES + ["bus"]))
                    else:
                        self.assertEqual(left(), [], "left running after the command ended")


if __name__ == "__main__":
    sys.exit(unittest.main())
