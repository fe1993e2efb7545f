#!/usr/bin/env bash
# Every test: installs what is missing, builds from scratch and runs the suites three times, in a
# plain build with warnings as errors, under AddressSanitizer and UndefinedBehaviorSanitizer, and
# under ThreadSanitizer, checks the exported glTF files with the Khronos validator and in a
# browser, then runs the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh web
jobs=$(nproc)

echo "== format"
bash scripts/check-format.sh

echo "== plain build (warnings are errors)"
rm -rf build-test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDURE_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"

echo "== the same floats from clang: the tree and the brush bit for bit as GCC makes them"
rm -rf build-clang
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDURE_WERROR=ON \
  -DVERDURE_BUILD_TESTS=OFF -DVERDURE_BUILD_BENCH=OFF -DVERDURE_BUILD_DIGEST=ON >/dev/null
cmake --build build-clang -j "$jobs" --target float_digest
build-test/bin/float_digest >build-test/float_digest.txt
build-clang/bin/float_digest >build-clang/float_digest.txt
if ! cmp build-test/float_digest.txt build-clang/float_digest.txt; then
  echo "the clang build's tree and brush floats differ from the GCC build's (first lines that differ):" >&2
  diff build-test/float_digest.txt build-clang/float_digest.txt | head -5 >&2
  exit 1
fi
echo "float digest: $(wc -l <build-test/float_digest.txt) lines, identical from GCC and clang"

echo "== portable build: the plug-in without mmap, prefetching or SSE2, and its suites"
portable_suites=(item_store_tests spatial_tests render_tests generator_tests persist_tests paint_tests module_tests)
rm -rf build-portable
cmake -S . -B build-portable -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDURE_WERROR=ON \
  -DVERDURE_PORTABLE_ONLY=ON -DVERDURE_BUILD_BENCH=OFF >/dev/null
cmake --build build-portable -j "$jobs" --target verdure_plugin "${portable_suites[@]}"
for suite in "${portable_suites[@]}"; do
  (cd build-portable && "bin/$suite" --gtest_brief=1)
done

echo "== exported glTF: the Khronos validator, and three.js in headless Chromium"
bash scripts/web-test.sh build-test

echo "== sanitizer build (address, undefined)"
rm -rf build-asan
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVERDURE_WERROR=ON -DVERDURE_SANITIZE=ON \
  -DVERDURE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build: the suites and the program's flows with the task library's workers"
bash scripts/tsan-test.sh

echo "== fuzzers"
bash scripts/fuzz.sh
