#!/usr/bin/env bash
# Installs what is missing, builds the release flavour and starts Pilvar.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
exec "$root/build/release/app/Tavrinox" "$@"
