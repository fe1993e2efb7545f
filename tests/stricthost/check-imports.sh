#!/usr/bin/env bash
# check-imports.sh MODULE OURS STRICT: the framework symbols MODULE imports (those OURS defines)
# must all be defined by STRICT. Prints the missing ones and fails when there are any.
set -euo pipefail
module=$1 ours=$2 strict=$3
defined() { nm -D --defined-only "$1" | awk '{print $NF}' | sort -u; }
imported=$(nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
[ -n "$imported" ] || { echo "nm found no imports in $module"; exit 1; }
framework=$(comm -12 <(echo "$imported") <(defined "$ours"))
[ -n "$framework" ] || { echo "$module imports nothing from $ours"; exit 1; }
missing=$(comm -23 <(echo "$framework") <(defined "$strict"))
if [ -n "$missing" ]; then
  echo "$(basename "$module") imports framework symbols that $strict lacks:"
  echo "$missing" | c++filt | sed 's/^/  /'
  exit 1
fi
echo "$(basename "$module"): all $(echo "$framework" | wc -l) framework imports are in $strict"
