#!/usr/bin/env bash
# Installs what is missing, builds with ThreadSanitizer the tests that cross
# threads and runs them, then builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, and last builds the app the
# start command builds (optimised, where some warnings only show). Each
# build after the first runs beside the tests before it. Prints each step's
# time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
last=$SECONDS
phase() {
  echo "== $1: $((SECONDS - last)) s (total $((SECONDS - start)) s)"
  last=$SECONDS
}

# Test output belongs under build/: a run that leaves a file in the work
# tree outside it (ignored by git or not), or changes a tracked one, fails,
# however its tests ended. The snapshot is taken before anything runs,
# the packages' installation included (on a machine without Python yet,
# once the packages brought it), and the check runs at every exit after
# it, a failed installation's too.
mkdir -p "$root/build"
# Python's compiled modules go under build/ too, not beside the scripts.
export PYTHONPYCACHEPREFIX="$root/build/pycache"
work_tree_before="$root/build/work-tree-before.json"
rm -f "$work_tree_before"
snapshot() { python3 "$root/scripts/check-work-tree.py" snapshot "$work_tree_before"; }
# On a failure, the lines that say why each test failed come last, where
# a log cut to its head and tail still shows them.
test_logs=("$root/build/tsan-tests.log" "$root/build/asan-tests.log" "$root/build/e2e-test.log")
rm -f "${test_logs[@]}"
on_exit() {
  local status=$1
  # The digest reads only the test logs, whatever became of the snapshot.
  if [ "$status" -ne 0 ] && command -v python3 > /dev/null; then
    python3 "$root/scripts/failure-digest.py" "${test_logs[@]}" || true
  fi
  # Without a snapshot (an installation that failed before it brought
  # Python) there is nothing to compare, and the run has failed already.
  if [ -e "$work_tree_before" ]; then
    python3 "$root/scripts/check-work-tree.py" check "$work_tree_before" || [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap 'on_exit $?' EXIT
if command -v python3 > /dev/null; then snapshot; fi
bash "$root/scripts/install-deps.sh" --tests
[ -e "$work_tree_before" ] || snapshot
phase "packages"
# Quick and before any build: every public function of the kit has a caller
# outside tests, or a listed reason.
python3 "$root/scripts/tests/check_test_only_functions_test.py"
python3 "$root/scripts/tests/onboarding_consent_test.py"
python3 "$root/scripts/tests/check_test_filters_test.py"
python3 "$root/scripts/tests/check_folder_layers_test.py"
python3 "$root/scripts/tests/check_work_tree_test.py"
python3 "$root/scripts/tests/check_not_built_claims_test.py"
python3 "$root/scripts/tests/session_bus_test.py"
python3 "$root/scripts/tests/build_progress_test.py"
python3 "$root/scripts/check-test-only-functions.py"
phase "test-only function check"
# Markdown is written by hand: a formatter run over it glues headings to
# their marks and pads lines with blanks.
python3 "$root/scripts/check-markdown.py"
phase "Markdown check"
# The folders of kit/ and app/ include each other one way (ARCHITECTURE.md).
python3 "$root/scripts/check-folder-layers.py"
phase "folder layers check"
# The texts that call a part missing, against what the tree holds.
python3 "$root/scripts/check-not-built-claims.py"
phase "not-built claims check"

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The AddressSanitizer build is clang's, whose runtime names a report's
# functions and lines through llvm-symbolizer.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
# Qt starts a child with a clone that shares the parent's memory until the
# exec: the after-fork mark ThreadSanitizer sets in the child lands in the
# parent, which would then die at its next new thread.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0}

# A build that runs beside a test phase runs at the lowest priority: it
# fills the cores the tests leave idle without slowing them. Its output is
# printed when it ends.
# With a second argument, those targets are built first and the file
# build/<flavour>.first-built is made once they are.
background_build() {
  mkdir -p "$root/build"
  rm -f "$root/build/$1.first-built"
  # A session of its own, so that a failing test phase can stop it whole.
  # Where the kernel groups processes by session (autogroup), a nice value
  # only counts inside the group, so the group itself gets it too.
  setsid bash -c '{ echo 19 > /proc/self/autogroup; } 2>/dev/null || true
    if [ -n "$2" ]; then
      PILVAR_BUILD_TARGETS="$2" nice -n 19 bash "$0" "$1" || exit
      touch "$3"
    fi
    exec nice -n 19 bash "$0" "$1"' "$root/scripts/build.sh" "$1" "${2:-}" "$root/build/$1.first-built" \
    > "$root/build/$1.log" 2>&1 &
  background=$!
}
stop_build() {
  [ -z "$1" ] || kill -- "-$1" 2>/dev/null || true
}
# The optimised build beside the AddressSanitizer tests takes few jobs:
# each compile of the app holds about half a gigabyte, and a full share of
# them beside the tests' own processes ran a 23 GB machine out of memory
# (tests timing out). Once the tests are over it goes on with every core.
side_jobs=$(( $(nproc) / 4 ))
[ "$side_jobs" -ge 1 ] || side_jobs=1
# No test needs the optimised build; it only shows the warnings the
# optimiser finds. On a machine of fewer than 8 cores it would add a fifth
# to the run, so there it is left out (PILVAR_TEST_RELEASE=1 keeps it), and
# scripts/run.sh starts the app also when such a warning is left.
with_release=""
if [ "$(nproc)" -ge 8 ] || [ "${PILVAR_TEST_RELEASE:-}" = 1 ]; then with_release=1; fi
release_build=""
start_release_build() {
  [ -n "$with_release" ] || return 0
  PILVAR_BUILD_JOBS=$side_jobs background_build release
  release_build=$background
}
finish_release_build() {
  if [ -z "$with_release" ]; then
    echo "== the optimised build is left out on $(nproc) cores (scripts/build.sh release builds it)"
    return 0
  fi
  if kill -0 "$1" 2>/dev/null; then
    stop_build "$1"
    wait "$1" 2>/dev/null || true
    bash "$root/scripts/build.sh" release >> "$root/build/release.log" 2>&1 &
    release_build=$!
  fi
  finish_build "$release_build" release
}
finish_build() {
  local status=0
  # The test phase is over: the rest of the build gets its full share.
  { echo 0 > "/proc/$1/autogroup"; } 2>/dev/null || true
  wait "$1" || status=$?
  cat "$root/build/$2.log"
  [ "$status" -eq 0 ] || { echo "the $2 build failed" >&2; return 1; }
}

# The end-to-end program, and its runs (one test per run).
e2e=app_EndToEndRecordingTest
e2e_runs="^$e2e\\."

# The AddressSanitizer build starts at once, beside the ThreadSanitizer
# build and then beside its tests, at the lowest priority: it takes what
# the build in front leaves idle. The AddressSanitizer tests start once it
# is done and the ThreadSanitizer tests have ended. Their output is printed
# when they end.
background_build asan "$e2e"
asan_build=$background
asan_start=$SECONDS
# The end-to-end runs are the longest tests by far: their programs are
# built first and they start as soon as they are, side by side, beside the
# rest of that build and the other tests. On fewer than 4 cores they run
# one after the other: they still end long before the build beside them,
# and side by side on 2 cores each read its windows' text later than its
# waits allow.
e2e_jobs=2
[ "$jobs" -ge 4 ] || e2e_jobs=1
e2e_log="$root/build/e2e-test.log"
(
  while [ ! -e "$root/build/asan.first-built" ]; do
    kill -0 "$asan_build" 2>/dev/null || { echo "the end-to-end test was not built"; exit 1; }
    sleep 1
  done
  echo "== end-to-end test started after $((SECONDS - start)) s"
  cd "$root/build/asan" && exec ctest -R "$e2e_runs" -j "$e2e_jobs" --output-on-failure
) > "$e2e_log" 2>&1 &
e2e_test=$!
e2e_ended() {
  local status=0
  wait "$e2e_test" || status=$?
  cat "$e2e_log"
  echo "== end-to-end test ended (total $((SECONDS - start)) s)"
  [ "$status" -eq 0 ] || { echo "the end-to-end test failed" >&2; return 1; }
}
stop_e2e_test() {
  kill "$e2e_test" 2>/dev/null || true
}
# The ThreadSanitizer build holds only the programs of the `threads` tests.
tsan_build() {
  PILVAR_BUILD_TARGETS=none bash "$root/scripts/build.sh" tsan || return
  # Test names are their programs' target names; the rig's sweep has none.
  local targets
  targets=$(cd "$root/build/tsan" && ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p' \
    | grep -Fxf <(ninja -C "$root/build/tsan" -t targets all | sed -n 's/: .*//p')) || return
  PILVAR_BUILD_TARGETS="$targets" bash "$root/scripts/build.sh" tsan
}
tsan_build || { echo "the tsan build failed" >&2; stop_build "$asan_build"; stop_e2e_test; exit 1; }
phase "ThreadSanitizer build"

tsan_log="$root/build/tsan-tests.log"
(cd "$root/build/tsan" && exec ctest -L threads -j "$jobs" --output-on-failure --no-tests=error) \
  > "$tsan_log" 2>&1 &
tsan_tests=$!
tsan_start=$SECONDS
tsan_running=1
tsan_ended() {
  tsan_running=""
  cat "$tsan_log"
  echo "== ThreadSanitizer tests: $((SECONDS - tsan_start)) s (total $((SECONDS - start)) s)"
  [ "$1" -eq 0 ] || { echo "the ThreadSanitizer tests failed" >&2; return 1; }
}
stop_tsan_tests() {
  [ -z "$tsan_running" ] || kill "$tsan_tests" 2>/dev/null || true
}

# The optimised build starts when the ThreadSanitizer tests end, or the
# AddressSanitizer build if that is first, and takes what the rest leaves
# idle.
status=0
wait -n -p ended "$asan_build" "$tsan_tests" || status=$?
if [ "$ended" = "$tsan_tests" ]; then
  tsan_ended "$status" || { stop_build "$asan_build"; stop_e2e_test; exit 1; }
  start_release_build
  finish_build "$asan_build" asan || { stop_build "$release_build"; stop_e2e_test; exit 1; }
else
  cat "$root/build/asan.log"
  [ "$status" -eq 0 ] || { echo "the asan build failed" >&2; stop_tsan_tests; stop_e2e_test; exit "$status"; }
  start_release_build
fi
echo "== AddressSanitizer build: $((SECONDS - asan_start)) s (total $((SECONDS - start)) s)"
# Test files share programs: every test of a program runs in exactly one
# file's test.
python3 "$root/scripts/check-test-filters.py" "$root/build/asan" \
  || { stop_build "$release_build"; stop_tsan_tests; stop_e2e_test; exit 1; }

# Not beside the ThreadSanitizer tests: with nothing to rebuild both suites
# started together, as many tests as two machines' worth, and timed waits
# ran out in both.
if [ -n "$tsan_running" ]; then
  status=0
  wait "$tsan_tests" || status=$?
  tsan_ended "$status" || { stop_build "$release_build"; stop_e2e_test; exit 1; }
fi
# Twice as many tests as cores: a test waits on its windows, servers and
# children about half of its time (the suite on 15 cores used 5.3 of them
# with 11 tests running), so on 2 cores as many tests as cores left them
# half idle. Memory bounds it first on most machines: at most one test per
# 2 GB, since the app's tests start the real app and recorder, about 0.9 GB
# each under AddressSanitizer.
asan_tests_start=$SECONDS
# The app's tests record, and the recorder stops below 5 GB free where it
# writes (the rig's temporary folder): with less, dozens of tests would
# fail waiting for frames. Said once, plainly, instead.
need_kb=$((6 * 1024 * 1024))
free_kb=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 {print $4}')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "the tests record and need 6 GB free in ${TMPDIR:-/tmp}; $((free_kb / 1024)) MB are free" >&2
  stop_build "$release_build"; stop_tsan_tests; stop_e2e_test; exit 1
fi
asan_jobs=$(( $(awk '/^MemTotal:/{print int($2 / 2097152)}' /proc/meminfo) ))
[ "$asan_jobs" -ge 1 ] || asan_jobs=1
[ "$asan_jobs" -le $((2 * jobs)) ] || asan_jobs=$((2 * jobs))
if ! (cd "$root/build/asan" && ctest -j "$asan_jobs" -E "$e2e_runs" --output-on-failure) 2>&1 \
  | tee "$root/build/asan-tests.log"; then
  stop_build "$release_build"; stop_tsan_tests; stop_e2e_test; exit 1
fi
echo "== AddressSanitizer tests but the end-to-end one: $((SECONDS - asan_tests_start)) s (total $((SECONDS - start)) s)"
e2e_ended || { stop_build "$release_build"; exit 1; }
last=$SECONDS
finish_release_build "$release_build" || exit 1
phase "rest of the optimised app build"
