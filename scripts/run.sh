#!/usr/bin/env bash
# Installs what is missing, builds the release flavour and starts Pilvar:
# the app launches its recorder, which records the X display the app runs
# on ($DISPLAY). Arguments go to the app. Ctrl-C quits the app, which ends
# the recorder first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Started through sudo: everything runs as the user who asked (their
# recordings, their session bus and keyring), not as root; installing
# packages asks sudo again where it must.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    uid=$(id -u "$SUDO_USER")
    runtime="/run/user/$uid"
    keep=()
    [ -n "${DISPLAY:-}" ] && keep+=(DISPLAY="$DISPLAY")
    [ -n "${XAUTHORITY:-}" ] && keep+=(XAUTHORITY="$XAUTHORITY")
    if [ -d "$runtime" ]; then
        keep+=(XDG_RUNTIME_DIR="$runtime")
        [ -S "$runtime/bus" ] && keep+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
    fi
    echo "run.sh: started through sudo; running Pilvar as $SUDO_USER" >&2
    exec sudo -u "$SUDO_USER" -H env "${keep[@]}" bash "$0" "$@"
fi
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ]; then
    echo "Pilvar needs an X display: set DISPLAY." >&2
    exit 1
fi

# The onboarding that asks for the screen and accessibility steps is not
# built yet; starting Pilvar with this script is that consent. Only keys that
# are absent are set, so a user's own choice stays.
config="${XDG_CONFIG_HOME:-$HOME/.config}/Pilvar"
mkdir -p -m 0700 "$config"
python3 - "$config/ai.t52.meta.json" <<'PY'
import fcntl, json, os, sys, tempfile
path = sys.argv[1]
with open(path + ".lock", "a") as lock:
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        with open(path) as f:
            values = json.load(f)
    except FileNotFoundError:
        values = {}
    keys = ["isOnboardingAccessibilityDone", "isOnboardingScreenRecordingDone"]
    if all(k in values for k in keys):
        sys.exit(0)
    for k in keys:
        values.setdefault(k, True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "w") as f:
        json.dump(values, f, indent=2, sort_keys=True)
    os.chmod(tmp, 0o600)
    os.replace(tmp, path)
PY

exec "$root/build/release/app/Tavrinox" "$@"
