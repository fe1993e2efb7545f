#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (coverage, AddressSanitizer, UndefinedBehaviorSanitizer),
# seeds their corpora with real saved files, and runs each for a bounded time (15 s each, as many
# at once as there are cores; VERDURE_FUZZ_SECONDS sets the time of each). Fails when a target
# finds a crash; the input is kept in build-fuzz/artifacts/ and belongs in
# fuzz/regressions/<target>/ with a fix.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-fuzz
seconds=${VERDURE_FUZZ_SECONDS:-15}
jobs=${VERDURE_FUZZ_JOBS:-8}
targets=(fuzz_project_file fuzz_raycast fuzz_generator_chunks fuzz_resources fuzz_mesh_files fuzz_scene_file)

# A build from scratch each time; the corpora the targets grew in earlier runs are kept.
if [ -d "$dir" ]; then find "$dir" -mindepth 1 -maxdepth 1 ! -name corpus -exec rm -rf {} +; fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}" make_fuzz_seeds verdure_plugin

mkdir -p "$dir/artifacts"
for target in "${targets[@]}"; do rm -rf "$dir/seeds/$target"; mkdir -p "$dir/seeds/$target" "$dir/corpus/$target"; done
"$dir/bin/make_fuzz_seeds" "$dir/seeds/fuzz_project_file" "$dir/seeds/fuzz_generator_chunks" "$dir/seeds/fuzz_mesh_files"
# The frozen files of the format before checksums, which no checksum stops a mutation of; rays
# are cast through the collision objects of the same saved projects.
cp tests/persist/fixtures/*.vproj "$dir/seeds/fuzz_project_file/"
cp "$dir/seeds/fuzz_project_file"/* "$dir/seeds/fuzz_raycast/"
# The resource reader starts from the real plug-in module with its shader resources.
cp "$dir/lib/5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71.so" "$dir/seeds/fuzz_resources/plugin.so"
# The scene file reader starts from the example scene files.
cp examples/*.scene.json "$dir/seeds/fuzz_scene_file/"
for target in "${targets[@]}"; do
  if [ -d "fuzz/regressions/$target" ]; then cp fuzz/regressions/"$target"/* "$dir/seeds/$target/" 2>/dev/null || true; fi
done

# The longest input each target is given: room for the structures its readers walk (a project
# with a few hundred channels, a mesh file with a few thousand vertices), and for the resource
# reader the whole plug-in module with some to spare, so that its main seed is never cut.
module_size=$(stat -c %s "$dir/seeds/fuzz_resources/plugin.so")
declare -A max_len=(
  [fuzz_project_file]=262144 [fuzz_raycast]=262144 [fuzz_generator_chunks]=131072
  [fuzz_resources]=$((module_size + 65536)) [fuzz_mesh_files]=65536 [fuzz_scene_file]=16384
)

# AddressSanitizer keeps freed blocks in a quarantine (256 MB by default) to catch late uses,
# and the pages they cycle through stay resident: a target that allocates and frees much per
# input (the mesh readers' JSON trees and models) grows in RSS with no leak. After 2.2 M runs of
# fuzz_mesh_files peak RSS was 889 MB with the default, 391 MB with 64 MB and 173 MB with 16 MB,
# each still rising slowly as longer inputs are tried. 64 MB keeps most of the window for late
# uses while a real growth in what a target holds still stands out against -rss_limit_mb.
asan_options=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=64

# Each target runs in its own process for its own time; as many run at once as there are cores
# (VERDURE_FUZZ_PARALLEL), each on a core of its own, and their reports are printed in order.
run_target() {
  local target=$1 code=0
  ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/bin/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
    "$dir/corpus/$target" "$dir/seeds/$target" >"$dir/$target.log" 2>&1 || code=$?
  echo "$code" >"$dir/$target.status"
}
parallel=${VERDURE_FUZZ_PARALLEL:-$(nproc)}
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

status=0
for target in "${targets[@]}"; do
  echo "-- $target for ${seconds}s"
  if [ "$(cat "$dir/$target.status")" != 0 ]; then
    echo "$target found a crash: see $dir/$target.log and $dir/artifacts/" >&2
    tail -n 40 "$dir/$target.log" >&2
    status=1
  else
    # Coverage once the seeds are read (INITED), then at the end.
    grep -E "INITED" "$dir/$target.log" | head -n 1
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov:" "$dir/$target.log" | tail -n 3
  fi
done
exit $status
