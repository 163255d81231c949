#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format (the style of
# .clang-format) makes of it, and names the files. Usage: check-format.sh [CLANG_FORMAT]
# Formatting a tree: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${1:-clang-format}
# A list that cannot be made fails: an empty one would pass without looking at anything.
listing=$(git ls-files '*.cpp' '*.h') || { echo "check-format: cannot list the tracked files" >&2; exit 1; }
mapfile -t files <<<"$listing"
((${#files[@]} > 1)) || { echo "check-format: no C++ files found" >&2; exit 1; }
unformatted=()
for file in "${files[@]}"; do
  if ! "$clang_format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if ((${#unformatted[@]})); then
  echo "check-format: these files are not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
