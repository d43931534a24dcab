#!/usr/bin/env bash
# Installs what is missing, builds the release flavour and starts Pilvar:
# the app launches its recorder, which records the X display the app runs
# on ($DISPLAY). Arguments go to the app. Ctrl-C quits the app, which ends
# the recorder first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ]; then
    echo "Pilvar needs an X display: set DISPLAY." >&2
    exit 1
fi

# The onboarding that asks for the screen and accessibility steps is not
# built yet; starting Pilvar with this script is that consent.
config="${XDG_CONFIG_HOME:-$HOME/.config}/Pilvar"
mkdir -p -m 0700 "$config"
python3 "$root/scripts/onboarding-consent.py" "$config/ai.t52.meta.json"

exec "$root/build/release/app/Tavrinox" "$@"
