#!/usr/bin/env bash
# Lists the functions over 80 lines and the files over 900 lines in the given folders (default:
# app, controls and data) and fails when there is any. A function counts from its first line to
# its closing brace, as Universal Ctags (Debian's universal-ctags) finds it; lambdas count in the
# function that holds them.
#
#   scripts/check-sizes.sh           app/, controls/ and data/
#   scripts/check-sizes.sh data      data/ alone
set -euo pipefail
cd "$(dirname "$0")/.."

readonly MAX_FUNCTION_LINES=80
readonly MAX_FILE_LINES=900

if ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  echo "check-sizes: needs Universal Ctags (apt-get install universal-ctags)" >&2
  exit 2
fi
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(app controls data)

functions=$(ctags -R --languages=C++ --langmap=C++:+.h --fields=+ne --c++-kinds=f -o - \
    "${folders[@]}" |
  awk -F'\t' -v most="$MAX_FUNCTION_LINES" '{
      first = last = 0
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) first = substr($i, 6)
        if ($i ~ /^end:/) last = substr($i, 5)
      }
      if (last - first + 1 > most) printf "%d lines: %s: %s\n", last - first + 1, $2, $1
    }' | sort -rn)
files=$(find "${folders[@]}" \( -name '*.cpp' -o -name '*.h' \) -exec wc -l {} + |
  awk -v most="$MAX_FILE_LINES" '$2 != "total" && $1 > most { printf "%d lines: %s\n", $1, $2 }' |
  sort -rn)

status=0
if [ -n "$functions" ]; then
  echo "functions over $MAX_FUNCTION_LINES lines:"
  echo "$functions"
  status=1
fi
if [ -n "$files" ]; then
  echo "files over $MAX_FILE_LINES lines:"
  echo "$files"
  status=1
fi
exit $status
