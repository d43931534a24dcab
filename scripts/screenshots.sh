#!/usr/bin/env bash
# Builds and runs every test that saves screenshots for review (the tests
# that call saveScreenshot or saveScreenScreenshot), then prints the folder
# that holds the pictures. The tests build in build/asan, configured by
# scripts/build.sh as the test command configures it.
# Usage: scripts/screenshots.sh [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --tests >&2

build="$root/build/asan"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The build is clang's: its runtime names lines through llvm-symbolizer.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}

# A test file <top>/<sub>/tests/<Name>.cpp is the target <top>_<sub>_<Name>
# (sub folders joined by "_"; none for the top's own tests).
targets=()
while IFS= read -r file; do
  rel=${file#"$root"/}
  module=${rel%/tests/*}
  name=$(basename "$file" .cpp)
  targets+=("${module//\//_}_$name")
done < <(grep -rl --include='*Test.cpp' -e 'saveScreenshot' -e 'saveScreenScreenshot' \
           "$root/app" "$root/kit" "$root/platform" "$root/communicator" | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no test saves screenshots" >&2
  exit 1
fi

echo "building: ${targets[*]}" >&2
PILVAR_BUILD_TARGETS="${targets[*]}" bash "$root/scripts/build.sh" asan >&2

shots="$build/screenshots"
rm -rf "$shots"
mkdir -p "$shots"
regex="^($(IFS='|'; echo "${targets[*]}"))\$"
status=0
(cd "$build" && ctest -R "$regex" --output-on-failure "$@") >&2 || status=$?
echo "$shots"
exit "$status"
