#!/usr/bin/env bash
# The program, the benchmarks and the fuzz targets reach the plug-in through its public headers:
# lists every include of another header of a plug-in folder in app/, bench/ and fuzz/, by file and
# line, and fails when there is one. The files given after the public headers may include any
# (the benchmarks and fuzz sources of cmake/PluginInternals.cmake).
#   check-plugin-includes.sh SOURCE_DIR FOLDER,... PUBLIC_HEADER,... [ALLOWED_FILE,...]
set -euo pipefail

root=${1:?usage: check-plugin-includes.sh SOURCE_DIR FOLDERS PUBLIC_HEADERS ALLOWED_FILES}
IFS=, read -r -a folders <<<"${2:?}"
IFS=, read -r -a public <<<"${3:?}"
IFS=, read -r -a allowed <<<"${4:-}"
cd "$root"

folder_pattern=$(IFS='|'; echo "${folders[*]}")
# An include by the folder's name, with quotes or brackets, also reached by ../ steps.
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*($folder_pattern)/[^\">]+[\">]"

status=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  header=$(sed -E 's/^[^"<]*["<](\.\.\/)*([^">]+)[">].*/\2/' <<<"$text")
  for name in "${public[@]}"; do [ "$header" = "$name" ] && continue 2; done
  for name in "${allowed[@]}"; do [ "$file" = "$name" ] && continue 2; done
  echo "$file:$line: includes the plug-in's internal header $header (only its public headers are for app/, bench/ and fuzz/)"
  status=1
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inl' \
  "$pattern" app bench fuzz 2>/dev/null || true)
exit $status
