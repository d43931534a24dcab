#!/usr/bin/env python3
"""run.sh started through sudo on a clone of another user: it says whose
the clone is and stops before it installs or builds anything."""

import os
import pwd
import subprocess
import sys
import unittest

from scriptload import SCRIPTS


class RunShSudoTest(unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0, "sudo's start is root's")
    def test_another_users_clone_is_refused_first(self):
        owner = pwd.getpwuid(os.stat(SCRIPTS.parent).st_uid).pw_name
        asker = next(u.pw_name for u in pwd.getpwall() if u.pw_name not in (owner, "root"))
        env = dict(os.environ, SUDO_USER=asker)
        done = subprocess.run(["bash", str(SCRIPTS / "run.sh")], env=env, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"this clone belongs to {owner}, not to {asker}", done.stderr)
        self.assertNotIn("install-deps", done.stderr)
        self.assertNotIn("build.sh", done.stderr)


if __name__ == "__main__":
    sys.exit(unittest.main())
