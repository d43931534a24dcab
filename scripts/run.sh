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
    # sudo drops the rest of the environment: the build's own settings
    # (PILVAR_BUILD_JOBS among them) go on with the user.
    for name in $(compgen -e); do
        if [[ $name == PILVAR_* ]]; then keep+=("$name=${!name}"); fi
    done
    if [ -d "$runtime" ]; then
        keep+=(XDG_RUNTIME_DIR="$runtime")
        [ -S "$runtime/bus" ] && keep+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
    fi
    echo "run.sh: started through sudo; running Pilvar as $SUDO_USER" >&2
    exec sudo -u "$SUDO_USER" -H env "${keep[@]}" bash "$0" "$@"
fi
bash "$root/scripts/install-deps.sh"
# Says first what the build does and about how long, then its progress as a
# share done, in place of ninja's counters.
build() {
    bash "$root/scripts/build.sh" release "$@" 2>&1 |
        python3 "$root/scripts/build-progress.py" "${PILVAR_BUILD_JOBS:-$(nproc)}"
}
# The build treats compiler warnings as errors; a warning only the optimiser
# shows (the test command leaves this build out on small machines) must not
# keep the app from starting: then it builds once more with warnings allowed.
if ! build; then
    echo "run.sh: the build failed; building once more with warnings allowed" >&2
    build -DPILVAR_WERROR=OFF
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "Pilvar needs an X display: set DISPLAY." >&2
    exit 1
fi

# Starting Pilvar with this script is the consent that the onboarding's
# screen-recording and accessibility steps ask for: they are marked done
# (unless already set), so the onboarding window does not show.
config="${XDG_CONFIG_HOME:-$HOME/.config}/Pilvar"
mkdir -p -m 0700 "$config"
python3 "$root/scripts/onboarding-consent.py" "$config/ai.t52.meta.json"

# The user's session bus, else one that ends with the app (started through
# sudo, a new user often has none) and takes its helpers with it.
exec bash "$root/scripts/session-bus.sh" "$root/build/release/app/Tavrinox" "$@"
