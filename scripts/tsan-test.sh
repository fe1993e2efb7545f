#!/usr/bin/env bash
# The ThreadSanitizer part of scripts/test.sh, also run on its own: builds the tsan preset
# (CMakePresets.json) from scratch in build-tsan/, with warnings as errors, runs the suites with
# CTest (the program's flows, the GL pictures among them: the GL driver's own reports are
# suppressed, see sanitize/tsan.supp), then the benchmarks whose work fans out to the task
# library's workers, once each, at the sizes they are measured at. Any report fails the run:
# ThreadSanitizer then exits with 66.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VERDURE_JOBS:-$(nproc)}

rm -rf build-tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# The test preset leaves out, and the plain and the AddressSanitizer builds run: the editor
# window's tests, whose real key and pointer timing a tenfold slower frame upsets, and tables and
# sweeps whose work never leaves one thread (every byte of the module's headers, killed saves and
# exports, each kind of output, each kind of bad input), which would only take time.
ctest --preset tsan -j "$jobs"
# Only the three benchmarks run below are built: the plain build already compiles every one.
cmake --preset tsan -DVERDURE_BUILD_BENCH=ON >/dev/null
cmake --build --preset tsan -j "$jobs" --target bench_paint bench_persist bench_spatial

# The brush frame and the rebuild over a million items in an arena of eight (the tree's build and
# deletion fanned out), the fanned-out load of a million items, and the tree's build alone.
# They run in the build folder, where the load's project file is written.
run_bench() {
  echo "-- $1 $2"
  (cd build-tsan && "bin/$1" --benchmark_filter="$2" >/dev/null)
}
run_bench bench_paint '^BM_(BrushFramePair|Rebuild)/1000000/8/'
run_bench bench_persist '^BM_LoadProject/'
run_bench bench_spatial '^BM_BuildOurs/100000/'
