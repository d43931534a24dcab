#!/usr/bin/env bash
# Configures and builds one flavour:
#   release  the app alone, optimised (what scripts/run.sh starts)
#   asan     everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang)
#   tsan     everything with ThreadSanitizer (clang)
# Warnings are errors in every flavour: the optimised build shows the ones
# only the optimiser finds; the test command builds it too on machines of
# 8 cores and more, and scripts/run.sh retries it with warnings allowed.
# Usage: scripts/build.sh [release|asan|tsan] [extra cmake -D options...]
# PILVAR_BUILD_TARGETS (space-separated) builds only those targets; "none"
# only configures. PILVAR_BUILD_JOBS caps the parallel jobs (default: all
# cores), for builds that share the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true

# The sanitizer builds keep line tables only: enough for every report's
# stack, and a tenth less to compile. For a debugger, add
# -DCMAKE_CXX_FLAGS_DEBUG=-g.
lines_only=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
# The app keeps line tables too: file and line in every crash report's
# stack, and a quarter less to compile than full debug information.
release_lines=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The sanitizer builds compile with clang: at this level (no optimisation,
# line tables) it takes about half of GCC's processor time for the same
# checks. ThreadSanitizer's runtime in clang 14 once aborted in the child of
# the clone Qt starts processes with; platform/tsan/Clone.cpp keeps such
# clones away from it. The optimised app is GCC's.
clang=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
# The sanitizer builds batch twice as many files (32 a library batch, 16 a
# test program): the headers a batch shares are read half as often, a sixth
# less to compile. The optimised app keeps 16: an optimised batch of 32
# holds twice the memory and lengthens its longest chain of steps on many
# cores.
batches=(-DPILVAR_UNITY_BATCH=32 -DPILVAR_TEST_BATCH=16)
case "$flavour" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPILVAR_TESTS=OFF -DPILVAR_WERROR=ON "${release_lines[@]}") ;;
  asan)    opts=("${clang[@]}" "${batches[@]}" -DCMAKE_BUILD_TYPE=Debug -DPILVAR_SANITIZE=ON -DPILVAR_WERROR=ON "${lines_only[@]}") ;;
  tsan)    opts=("${clang[@]}" "${batches[@]}" -DCMAKE_BUILD_TYPE=Debug -DPILVAR_TSAN=ON -DPILVAR_WERROR=ON "${lines_only[@]}") ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
opts+=("$@")

build="$root/build/$flavour"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/pilvar-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# Depend mode hashes the compiler's own dependency list instead of running
# the preprocessor a second time on every miss.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
# Precompiled headers: without these ccache does not cache the files that
# use one; the .gch is hashed by the checksum written beside it
# (cmake/pch-checksum.sh). No source of ours uses __DATE__ or __TIME__.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
export CCACHE_PCH_EXTERNAL_CHECKSUM=${CCACHE_PCH_EXTERNAL_CHECKSUM:-1}
mkdir -p "$root/build"

# CMake runs only when the options changed, then from a fresh cache so no
# earlier option lingers; ninja re-runs it by itself when a CMakeLists.txt
# changes, and a start with nothing to rebuild stays quick.
stamp="$build/.pilvar-options"
wanted=$(printf '%s\n' "${opts[@]}")
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  echo "build.sh: configuring the $flavour build in $build" >&2
  cmake --fresh -S "$root" -B "$build" -G Ninja "${opts[@]}" > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 1; }
  printf '%s\n' "$wanted" > "$stamp"
fi

targets=${PILVAR_BUILD_TARGETS:-}
# "none": bring the build files up to date (a new test file changes them)
# so that the caller reads the current list of targets and tests.
if [ "$targets" = none ]; then
  ninja -C "$build" build.ninja > /dev/null
  exit 0
fi
# shellcheck disable=SC2086
cmake --build "$build" -j "${PILVAR_BUILD_JOBS:-$(nproc)}" ${targets:+--target $targets}
