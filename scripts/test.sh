#!/usr/bin/env bash
# Every test: installs what is missing, builds from scratch and runs the suites three times, in a
# plain build with warnings as errors, under AddressSanitizer and UndefinedBehaviorSanitizer, and
# under ThreadSanitizer, checks the exported glTF files with the Khronos validator and in a
# browser, then runs the fuzzers for a bounded time. Each build is a preset of CMakePresets.json
# in its own folder (build-test/, build-clang/, build-portable/, build-asan/, build-tsan/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh web
jobs=$(nproc)

echo "== format"
bash scripts/check-format.sh

echo "== plain build (warnings are errors)"
rm -rf build-test
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

echo "== the same floats from clang: the tree and the brush bit for bit as GCC makes them"
rm -rf build-clang
cmake --preset clang-digest >/dev/null
cmake --build --preset clang-digest -j "$jobs"
build-test/bin/float_digest >build-test/float_digest.txt
build-clang/bin/float_digest >build-clang/float_digest.txt
if ! cmp build-test/float_digest.txt build-clang/float_digest.txt; then
  echo "the clang build's tree and brush floats differ from the GCC build's (first lines that differ):" >&2
  diff build-test/float_digest.txt build-clang/float_digest.txt | head -5 >&2
  exit 1
fi
echo "float digest: $(wc -l <build-test/float_digest.txt) lines, identical from GCC and clang"

echo "== portable build: the plug-in without mmap, prefetching or SSE2, and its suites"
# The plug-in's own suites, which reach each fallback in their own process; the program's suites
# run in the plain and sanitizer builds.
portable_suites=(item_store_tests spatial_tests geometry_tests render_tests generator_tests persist_tests paint_tests
  module_tests)
rm -rf build-portable
cmake --preset portable >/dev/null
cmake --build --preset portable -j "$jobs" --target verdure_plugin "${portable_suites[@]}"
for suite in "${portable_suites[@]}"; do
  (cd build-portable && "bin/$suite" --gtest_brief=1)
done

echo "== exported glTF: the Khronos validator, and three.js in headless Chromium"
bash scripts/web-test.sh build-test

echo "== sanitizer build (address, undefined)"
rm -rf build-asan
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer build: the suites and the program's flows with the task library's workers"
bash scripts/tsan-test.sh

echo "== fuzzers"
bash scripts/fuzz.sh
