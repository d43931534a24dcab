#!/usr/bin/env bash
# Builds and runs every test that saves screenshots for review (the tests
# that call saveScreenshot or saveScreenScreenshot), then prints the folder
# that holds the pictures. Reuses build/asan when it exists, else configures
# build/screenshots the same way (AddressSanitizer, Debug); PILVAR_BUILD
# names another build folder.
# Usage: scripts/screenshots.sh [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --tests >&2

if [ -n "${PILVAR_BUILD:-}" ]; then
  build=$(realpath -m "$PILVAR_BUILD")
elif [ -f "$root/build/asan/CMakeCache.txt" ]; then
  build="$root/build/asan"
else
  build="$root/build/screenshots"
fi
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/pilvar-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPILVAR_SANITIZE=ON \
  > "$build/screenshots.configure.log" 2>&1 \
  || { cat "$build/screenshots.configure.log" >&2; exit 1; }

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
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >&2

shots="$build/screenshots"
rm -rf "$shots"
mkdir -p "$shots"
regex="^($(IFS='|'; echo "${targets[*]}"))\$"
status=0
(cd "$build" && ctest -R "$regex" --output-on-failure "$@") >&2 || status=$?
echo "$shots"
exit "$status"
