#!/usr/bin/env bash
# Configures and builds one flavour: release (default), asan or tsan.
# Usage: scripts/build.sh [release|asan|tsan] [extra cmake -D options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true

case "$flavour" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DPILVAR_SANITIZE=ON) ;;
  tsan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DPILVAR_TSAN=ON) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

build="$root/build/$flavour"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/pilvar-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
mkdir -p "$root/build"
cmake -S "$root" -B "$build" -G Ninja "${opts[@]}" "$@" > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)"
