#!/usr/bin/env bash
# Installs what is missing, builds the release flavour and starts Pilvar.
# Until the app shell exists this runs the recorder on its own, on the
# default recordings folder; Ctrl-C closes its movies and stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
if [ "$#" -gt 0 ]; then
    exec "$root/build/release/app/Tavrinox" "$@"
fi
folder="${XDG_DATA_HOME:-$HOME/.local/share}/Pilvar/Recordings"
mkdir -p "$folder"
chmod 700 "$folder"
exec "$root/build/release/app/Tavrinox" -mode=recorder -xpc_mode -force_start "$folder"
