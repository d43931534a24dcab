#!/usr/bin/env bash
# Installs what is missing, builds with ThreadSanitizer the tests that cross
# threads and runs them, then builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, and last builds the app the
# start command builds (optimised, where some warnings only show). Prints
# each phase's time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
last=$SECONDS
phase() {
  echo "== $1: $((SECONDS - last)) s (total $((SECONDS - start)) s)"
  last=$SECONDS
}

bash "$root/scripts/install-deps.sh"
phase "packages"
# Quick and before any build: every public function of the kit has a caller
# outside tests, or a listed reason.
python3 "$root/scripts/check-test-only-functions.py"
phase "test-only function check"

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1}

# The ThreadSanitizer build holds only the programs of the `threads` tests.
PILVAR_BUILD_TARGETS=none bash "$root/scripts/build.sh" tsan
# Test names are their programs' target names; the rig's sweep has none.
tsan_targets=$(cd "$root/build/tsan" && ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p' \
  | grep -Fxf <(ninja -C "$root/build/tsan" -t targets all | sed -n 's/: .*//p'))
PILVAR_BUILD_TARGETS="$tsan_targets" bash "$root/scripts/build.sh" tsan
phase "ThreadSanitizer build"
(cd "$root/build/tsan" && ctest -L threads -j "$jobs" --output-on-failure --no-tests=ignore)
phase "ThreadSanitizer tests"

bash "$root/scripts/build.sh" asan
phase "AddressSanitizer build"
cd "$root/build/asan"
ctest -j "$jobs" --output-on-failure
phase "AddressSanitizer tests"

cd "$root"
bash "$root/scripts/build.sh" release
phase "optimised app build"
