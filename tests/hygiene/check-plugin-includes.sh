#!/usr/bin/env bash
# The program, the benchmarks and the fuzz targets reach the plug-in through its public headers:
# lists every include of another header of a plug-in folder in app/, bench/ and fuzz/, by file and
# line, and fails when there is one. The files given after the public headers may include any
# (the benchmarks and fuzz sources of cmake/PluginInternals.cmake).
#   check-plugin-includes.sh SOURCE_DIR FOLDER,... PUBLIC_HEADER,... [ALLOWED_FILE,...]
set -euo pipefail

root=${1:?usage: check-plugin-includes.sh SOURCE_DIR FOLDERS PUBLIC_HEADERS ALLOWED_FILES}
IFS=, read -r -a folders <<<"${2:?}"
cd "$root"

folder_pattern=$(IFS='|'; echo "${folders[*]}")
# An include by the folder's name, with quotes or brackets, also reached by ../ steps.
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*($folder_pattern)/[^\">]+[\">]"

# One pass of awk over grep's hits (file:line:text), so that the check costs one process each.
{ grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inl' \
  "$pattern" app bench fuzz 2>/dev/null || true; } |
  awk -v public="${3}" -v allowed="${4:-}" '
    BEGIN {
      n = split(public, list, ","); for (i = 1; i <= n; ++i) isPublic[list[i]] = 1
      n = split(allowed, list, ","); for (i = 1; i <= n; ++i) isAllowed[list[i]] = 1
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      header = rest; sub(/^[^"<]*["<]/, "", header); sub(/[">].*/, "", header)
      while (substr(header, 1, 3) == "../") header = substr(header, 4)
      if (header in isPublic || file in isAllowed) next
      printf "%s:%s: includes the plug-in'"'"'s internal header %s (only its public headers are for app/, bench/ and fuzz/)\n", file, line, header
      found = 1
    }
    END { exit found }'
