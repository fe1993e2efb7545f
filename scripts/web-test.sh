#!/usr/bin/env bash
# The exported scene outside our own code: makes a quick demo project with a built program,
# exports it as .glb and .gltf, runs the Khronos glTF validator on both (no errors, no warnings),
# then opens the .glb with three.js in headless Chromium and compares the instances it builds per
# generator with the project's item counts from `inspect --json`. The browser's picture is kept
# in BUILD/web-test/browser-scene.png. Needs `bash scripts/install-deps.sh web` first.
#   bash scripts/web-test.sh BUILD_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: web-test.sh BUILD_FOLDER}
program="$build/bin/verdurescaper"
out="$build/web-test"
rm -rf "$out"
mkdir -p "$out"

"$program" demo --quick --out "$out/demo" >/dev/null
"$program" inspect "$out/demo/demo.vproj" --json >"$out/inspect.json"
"$program" export "$out/demo/demo.vproj" --out "$out/scene.glb"
"$program" export "$out/demo/demo.vproj" --out "$out/scene.gltf"
node tests/web/validate.mjs "$out/scene.glb" "$out/scene.gltf"
node tests/web/browser.mjs "$out/scene.glb" "$out/inspect.json" "$out/browser-scene.png"
