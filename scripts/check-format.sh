#!/usr/bin/env bash
# Checks that the tracked C++ files (src, tests, fuzz, bench) are laid out as
# .clang-format says, with the clang-format scripts/install-deps.sh installs
# (Debian's): prints each place that differs and fails when there is one.
# Usage: scripts/check-format.sh [clang-format program]
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format not found" >&2; exit 2; }
files=()
for dir in src tests fuzz bench; do
  for ext in cpp hpp h cc; do
    while IFS= read -r -d '' file; do files+=("$file"); done \
      < <(git ls-files -z -- "$dir/*.$ext")
  done
done
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C++ files found" >&2; exit 2; }
echo "check-format: $("$format" --version) on ${#files[@]} files"
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$format" --dry-run --Werror; then
  echo "check-format: the places above differ; clang-format -i <file> lays a file out" >&2
  exit 1
fi
