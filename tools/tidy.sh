#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on the C++ sources a change
# touches, with the compile commands of the release build:
#
#   bash tools/tidy.sh [BUILD_DIR]     (default build/, configured with
#                                       `cmake --preset release`)
#
# The change is what differs from a base commit, uncommitted edits included:
#   - DSPFX_TIDY_BASE if set (a commit, branch or tag),
#   - else, on a branch that is not yet in main (origin/main, else main),
#     where it left main: everything the branch changes,
#   - else the commit before HEAD (its first parent): on main that is
#     everything the last commit or merge landed.
# Without such a commit (a clone of depth 1) nothing is checked, and it says
# so. Only .cpp files the build compiles are checked, and not those of
# tests/; headers are checked through them only where .clang-tidy says so.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy.sh: clang-tidy is not installed (bash tools/setup.sh test installs it)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy.sh: $build/compile_commands.json is missing: configure with cmake --preset release" >&2
  exit 1
fi

head=$(git rev-parse --verify -q HEAD) || { echo "tidy.sh: not in a git checkout; nothing checked"; exit 0; }
base=""
if [ -n "${DSPFX_TIDY_BASE:-}" ]; then
  base=$(git rev-parse --verify -q "${DSPFX_TIDY_BASE}^{commit}") ||
    { echo "tidy.sh: DSPFX_TIDY_BASE=$DSPFX_TIDY_BASE is no commit" >&2; exit 1; }
  why="DSPFX_TIDY_BASE"
else
  for ref in origin/main main; do
    fork=$(git merge-base HEAD "$ref" 2>/dev/null) || continue
    if [ "$fork" != "$head" ]; then
      base=$fork
      why="where HEAD left $ref"
      break
    fi
  done
  if [ -z "$base" ] && base=$(git rev-parse --verify -q 'HEAD^1'); then
    why="the commit before HEAD"
  fi
fi
if [ -z "$base" ]; then
  echo "tidy.sh: no base commit to compare with (a shallow clone?); nothing checked"
  exit 0
fi

# The build's compile commands without the GCC-only options clang refuses,
# in a database of clang-tidy's own; it prints the sources it holds, by
# path relative to the tree.
mkdir -p "$build/tidy"
compiled=$(/usr/bin/env python3 - "$build/compile_commands.json" "$build/tidy/compile_commands.json" "$(pwd)" <<'PY'
import json, os, shlex, sys
source, target, root = sys.argv[1:4]
gcc_only = ("-fvect-cost-model=",)
entries = json.load(open(source))
for entry in entries:
    arguments = entry.pop("arguments", None) or shlex.split(entry.pop("command", ""))
    entry["arguments"] = [a for a in arguments if not a.startswith(gcc_only)]
    path = os.path.normpath(os.path.join(entry.get("directory", ""), entry["file"]))
    if path.startswith(root + os.sep):
        print(os.path.relpath(path, root))
json.dump(entries, open(target, "w"), indent=1)
PY
)
# Sources clang cannot compile: not checked.
#   python/binding.cpp: GCC's target_clones on function templates.
not_for_clang=(python/binding.cpp)
files=()
while IFS= read -r file; do
  [[ "$file" == tests/* ]] && continue
  if printf '%s\n' "${not_for_clang[@]}" | grep -qxF -- "$file"; then
    echo "tidy.sh: $file is not checked (clang cannot compile it)"
    continue
  fi
  grep -qxF -- "$file" <<<"$compiled" && files+=("$file")
done < <(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' | sort -u)

echo "tidy.sh: base $(git rev-parse --short "$base") ($why); ${#files[@]} changed source file(s) to check"
[ ${#files[@]} -eq 0 ] && exit 0
printf '  %s\n' "${files[@]}"
jobs=$(nproc 2>/dev/null || echo 2)
# The build's GCC-only warning options mean nothing to clang.
# clang's count of the warnings the checks leave out is no finding.
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 1 "$tidy" -p "$build/tidy" --quiet --extra-arg=-Wno-unknown-warning-option \
    2> >(grep -v '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' >&2); then
  echo "tidy.sh: clang-tidy has findings (above); fix them or, where the code is right, say why in a NOLINT comment" >&2
  exit 1
fi
echo "tidy.sh: no findings"
