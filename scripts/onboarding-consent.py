#!/usr/bin/env python3
"""Sets the two onboarding consent keys in the app's settings file, for
scripts/run.sh: starting Pilvar with that script is the consent. Only keys
that are absent are set, so a user's own choice stays. A file that is no
JSON object, or one larger than a settings file may be (4 MiB, which is
never read whole), is left as it is: the app sets it aside itself and
starts on empty settings, so the app starts on any file.

Usage: onboarding-consent.py <settings file>
"""

import fcntl
import json
import os
import sys
import tempfile

KEYS = ["isOnboardingAccessibilityDone", "isOnboardingScreenRecordingDone"]
# The app's bound for a settings file (platform/UserDefaults.h).
MAX_BYTES = 4 * 1024 * 1024


def main(path):
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path, "rb") as f:
                text = f.read(MAX_BYTES + 1)
            if len(text) > MAX_BYTES:
                print("run.sh: %s is too large (over %d bytes); the app sets it aside" % (path, MAX_BYTES),
                      file=sys.stderr)
                return 0
            values = json.loads(text.decode("utf-8"))
        except FileNotFoundError:
            values = {}
        except (ValueError, RecursionError, OSError) as error:
            # ValueError covers undecodable bytes and JSON errors alike.
            print("run.sh: %s is unreadable (%s); the app sets it aside" % (path, error), file=sys.stderr)
            return 0
        if not isinstance(values, dict):
            print("run.sh: %s holds no JSON object; the app sets it aside" % path, file=sys.stderr)
            return 0
        if all(k in values for k in KEYS):
            return 0
        for k in KEYS:
            values.setdefault(k, True)
        fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
        with os.fdopen(fd, "w") as f:
            json.dump(values, f, indent=2, sort_keys=True)
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
