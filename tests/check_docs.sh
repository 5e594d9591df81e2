#!/usr/bin/env bash
# The committed docs/effects.md and docs/effects/ are what 'dspfx docs' makes
# now, byte for byte, with no picture missing or left over.
#   check_docs.sh DSPFX DOCS_DIR
set -euo pipefail
dspfx=$1 docs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dspfx" docs "$work" --threads 1 --level 1 --quiet >/dev/null
if ! diff -r "$work/effects" "$docs/effects" || ! cmp "$work/effects.md" "$docs/effects.md"; then
  echo "docs/effects.md or docs/effects/ differ from what the tool makes:" \
       "run 'build/dspfx docs docs --threads 1 --level 1' and commit the result"
  exit 1
fi
