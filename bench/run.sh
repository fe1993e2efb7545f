#!/usr/bin/env bash
# Builds the benchmarks in Release, runs the suites whose figures bench/README.md shows (pinned to
# CPUs, repeated, JSON kept), and writes those figures into bench/README.md with bench/figures.py.
#
#   bash bench/run.sh [RESULTS_DIR]      (default build-bench/results)
#
# VERDURE_BENCH_CPUS: the CPUs to run on (default 1-8). Single-threaded suites run on the first
# of them; the tree build's 8-thread runs use them all. VERDURE_BENCH_REPS: repetitions (3).
# VERDURE_BENCH_ONLY: run only the outputs named (for example "bench_spatial bench_render"),
# keeping the other suites' JSON of an earlier run in RESULTS_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

results=${1:-build-bench/results}
cpus=${VERDURE_BENCH_CPUS:-1-8}
first=${cpus%%[-,]*}
reps=${VERDURE_BENCH_REPS:-3}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVERDURE_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target bench_spatial bench_firstbuild bench_render bench_paint bench_persist bench_host bench_export bench_editor
mkdir -p "$results"

flags="$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:STRING=//p' build-bench/CMakeCache.txt)"
flags="$flags $(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' build-bench/CMakeCache.txt)"
[ -n "${VERDURE_BENCH_ONLY:-}" ] && [ -f "$results/run.json" ] || cat >"$results/run.json" <<JSON
{"date": "$(date -u '+%Y-%m-%d %H:%M UTC')", "build_type": "Release", "flags": "${flags% } (and the project's own: -ffp-contract=off, warnings)", "cpus": "$cpus (single-threaded suites on $first)", "repetitions": $reps}
JSON

# run OUTPUT SUITE CPUS [ARGS...]: one suite, its JSON in RESULTS_DIR/OUTPUT.json.
run() {
  local output=$1 suite=$2 on=$3
  shift 3
  if [ -n "${VERDURE_BENCH_ONLY:-}" ] && [[ " $VERDURE_BENCH_ONLY " != *" $output "* ]]; then return; fi
  echo "== $output"
  (cd build-bench && taskset -c "$on" "bin/$suite" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_out="../$results/$output.json" \
    --benchmark_out_format=json "$@") | tail -n 12
}

run bench_spatial bench_spatial "$first" --benchmark_filter='BM_Query|BM_BuildNanoflann'
# Our build fans out over every pinned CPU (its one-thread figure is bench_paint's BM_Rebuild/N/1).
run bench_spatial_build bench_spatial "$cpus" --benchmark_filter='BM_BuildOurs'
# The first build in a fresh process (a child per repetition), one thread and eight, beside the
# compact peer's; its figures are copied into bench/README.md by hand.
run bench_firstbuild bench_firstbuild "$cpus"
run bench_spatial_small bench_spatial "$first" --benchmark_filter='BM_Build(OursOneThread|NanoflannCompact)/(10000|100000)/'
run bench_render bench_render "$first"
run bench_paint bench_paint "$cpus" --benchmark_filter='BM_BrushFramePair|BM_Rebuild'
# The load makes its records on worker threads: on every pinned CPU (its one-thread rows load in a
# task arena of one thread; the plain reads and the save are one thread either way).
run bench_persist bench_persist "$cpus" --benchmark_filter='Vs'
run bench_host bench_host "$first" --benchmark_filter='BM_GL'
# The export converts items on up to 8 threads: on every pinned CPU.
run bench_export bench_export "$cpus" --benchmark_filter='BM_ExportVsPlainWrite|BM_ConvertItems|BM_ExportCsv'

run bench_editor bench_editor "$first"

python3 bench/figures.py "$results" bench/README.md
