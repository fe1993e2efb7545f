#!/usr/bin/env bash
# The main job: install what is missing, build, and run `verdurescaper demo`.
# Extra arguments go to the demo (for example: --out my-folder).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVERDURE_BUILD_TESTS=OFF -DVERDURE_BUILD_BENCH=OFF >/dev/null
cmake --build build --target verdurescaper
exec build/bin/verdurescaper demo "$@"
