#!/usr/bin/env bash
# Installs the Debian packages the build needs; quiet and quick when they are already there.
# With the argument "web" also what the checks of exported glTF files need: Chromium, Node.js
# with npm, and the npm packages locked in tests/web/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libvalijson-dev libnanoflann-dev libembree-dev libtbb-dev libelf-dev libxxhash-dev libtinygltf-dev libstb-dev libmeshoptimizer-dev
  libpng-dev libegl-dev libgl-dev libopengl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri binutils
  libsdl2-dev libimgui-dev xvfb xdotool
)

web=false
if [ "${1:-}" = "web" ]; then
  web=true
  packages+=(chromium)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Any Node.js with npm will do (a machine may have one that is not Debian's).
if $web && ! { command -v node && command -v npm; } >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages, exactly as locked; again only when the lock changed since the last install.
if $web && [ tests/web/package-lock.json -nt tests/web/node_modules/.package-lock.json ]; then
  echo "Installing the npm packages of tests/web"
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
