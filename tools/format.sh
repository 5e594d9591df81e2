#!/usr/bin/env bash
# The tree's C and C++ sources in the style of .clang-format.
#
#   bash tools/format.sh          reformat every tracked source in place
#   bash tools/format.sh --check  change nothing; list the files that differ
#                                 and show the difference; fail if any does
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "format.sh: clang-format is not installed (bash tools/setup.sh test installs it)" >&2
  exit 1
fi
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: bash tools/format.sh [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
if [ "$check" = 0 ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi
differ=0
diff_file=$(mktemp)
trap 'rm -f "$diff_file"' EXIT
for f in "${files[@]}"; do
  if ! "$format" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - >"$diff_file" 2>&1; then
    differ=$((differ + 1))
    head -n 40 "$diff_file"
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "format.sh: $differ of ${#files[@]} files differ from .clang-format; run bash tools/format.sh" >&2
  exit 1
fi
echo "format.sh: all ${#files[@]} files follow .clang-format"
