#!/usr/bin/env bash
# Checks every C++ source and header against the repository's .clang-format with clang-format 14
# (other versions format a few constructs differently). Lists what does not follow it and fails;
# `cmake --build BUILD --target format` rewrites the files in place.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "clang-format-14 is missing: bash scripts/install-deps.sh installs it" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.cpp' '*.cc')
# Sixteen files a call, as many calls at once as there are cores; each file it flags is named
# first on the lines of its complaint.
report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$format" --dry-run --Werror 2>&1 >/dev/null || true)
mapfile -t bad < <(printf '%s\n' "$report" | grep -oE '^[^: ]+:[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted with .clang-format (clang-format-14 -i FILE fixes it):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
