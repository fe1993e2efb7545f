#!/usr/bin/env bash
# Times the program's commands end to end, as a user runs them: makes the garden example's
# project (`new`), paints it up to 1 M and 4 M items with brushes of 9999 attempts, then times
# inspect (the load), render, paint (single-item strokes of 1 k, 10 k and 50 k points on the
# garden, one brush of 9999 attempts on the large projects) and export, and prints a table with
# the goals set for painting, and one of the peak resident memory of inspect and export.
#
#   bash bench/commands.sh [WORK_DIR]      (default build-bench/commands)
#
# VERDURE_BIN: the folder holding a built verdurescaper (default: builds build-bench in Release
# and takes build-bench/bin). VERDURE_BENCH_REPS: runs per command, the median shown (3).
# VERDURE_BENCH_CPUS: pins every command to these CPUs (default: not pinned).
set -euo pipefail
cd "$(dirname "$0")/.."

work=${1:-build-bench/commands}
reps=${VERDURE_BENCH_REPS:-3}
if [ -z "${VERDURE_BIN:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVERDURE_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench --target verdurescaper verdure_plugin >/dev/null
  VERDURE_BIN=build-bench/bin
fi
program="$(cd "$VERDURE_BIN" && pwd)/verdurescaper"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$(dirname "$(dirname "$program")")/CMakeCache.txt" 2>/dev/null || true)
pin=()
[ -n "${VERDURE_BENCH_CPUS:-}" ] && pin=(taskset -c "$VERDURE_BENCH_CPUS")
mkdir -p "$work"
examples="$(pwd)/examples"
cd "$work"

# Stroke files: single-item strokes of N points spread over the lawn, and brushes of 9999
# attempts near its middle, each with a seed of its own.
python3 - <<'PY'
import json, random
def write(name, strokes):
    with open(name, "w") as f:
        json.dump({"strokes": strokes}, f)
for n in (1000, 10000, 50000):
    r = random.Random(n)
    points = [[round(r.uniform(-28, 28), 3), round(r.uniform(-28, 28), 3)] for _ in range(n)]
    write(f"points-{n}.json", [{"generator": "Bushes", "mode": "single", "points": points}])
def brushes(count, seed):
    return [{"generator": "Grass", "mode": "brush", "at": [0, 0], "items": 9999, "radius": 25, "seed": seed + i}
            for i in range(count)]
write("fill-1m.json", brushes(101, 1000))
write("fill-4m.json", brushes(401, 1000))
write("brush.json", brushes(1, 7))
PY

run() { "${pin[@]}" "$program" "$@" >/dev/null 2>&1; }
# seconds COMMAND...: wall time of one run.
seconds() {
  local start end
  start=$(date +%s.%N)
  run "$@"
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}
rows=()
peaks=()
# peak LABEL COMMAND...: the most resident memory one run of the command had (/usr/bin/time's %M).
peak() {
  local label=$1
  shift
  local kilobytes
  kilobytes=$("${pin[@]}" /usr/bin/time -f '%M' "$program" "$@" 2>&1 >/dev/null | tail -n 1)
  peaks+=("| $label | $((kilobytes / 1024)) MB |")
}
# row LABEL GOAL COMMAND...: the median of the runs against the goal in seconds (- for none).
row() {
  local label=$1 goal=$2
  shift 2
  local times=()
  for _ in $(seq "$reps"); do times+=("$(seconds "$@")"); done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  local met="-"
  [ "$goal" != "-" ] && met=$(awk -v t="$median" -v g="$goal" 'BEGIN {print (t <= g) ? "yes" : "no"}')
  local shown_goal="-"
  [ "$goal" != "-" ] && shown_goal="${goal} s"
  rows+=("| $label | $median s | $shown_goal | $met |")
  echo "  $label: $median s (runs: ${times[*]})" >&2
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "making the projects" >&2
run new "$examples/garden.scene.json" --out garden.vproj --force
cp garden.vproj forest-1m.vproj
run paint forest-1m.vproj --strokes fill-1m.json
cp garden.vproj forest-4m.vproj
run paint forest-4m.vproj --strokes fill-4m.json

row "new (garden example)" - new "$examples/garden.scene.json" --out new.vproj --force
for n in 1000 10000 50000; do
  label="paint, $(numfmt --to=si "$n") single items (garden)"
  goal=-
  [ "$n" = 50000 ] && goal=20
  row "$label" "$goal" paint garden.vproj --strokes "points-$n.json" --out painted.vproj
done
for size in 1m 4m; do
  items=$(echo "$size" | tr m M)
  row "inspect, $items items" - inspect "forest-$size.vproj"
  row "render 1280x720, $items items" - render "forest-$size.vproj" --out picture.png
  goal=1.0
  [ "$size" = 4m ] && goal=3
  row "paint, brush of 9999 attempts onto $items items" "$goal" paint "forest-$size.vproj" --strokes brush.json \
    --out painted.vproj
  row "export .glb, $items items" - export "forest-$size.vproj" --out scatter.glb
  row "export .csv, $items items" - export "forest-$size.vproj" --out scatter.csv
  peak "inspect, $items items" inspect "forest-$size.vproj"
  peak "export .glb, $items items" export "forest-$size.vproj" --out scatter.glb
  peak "export .csv, $items items" export "forest-$size.vproj" --out scatter.csv
done

load_at_end=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load average (1, 5, 15 min) $load_at_start at the start and" \
  "$load_at_end at the end; build type $build_type"
echo
echo "| command | time (median of $reps) | goal | met |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| command | peak resident memory |"
echo "|---|---|"
printf '%s\n' "${peaks[@]}"
