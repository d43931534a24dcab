#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then builds with
# ThreadSanitizer and runs the tests that cross threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
# Quick and before any build: every public function of the kit has a caller
# outside tests, or a listed reason.
python3 "$root/scripts/check-test-only-functions.py"

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1}

bash "$root/scripts/build.sh" tsan
(cd "$root/build/tsan" && ctest -L threads -j "$jobs" --output-on-failure --no-tests=ignore)

bash "$root/scripts/build.sh" asan
cd "$root/build/asan"
ctest -j "$jobs" --output-on-failure
