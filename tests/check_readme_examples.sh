#!/usr/bin/env bash
# The README's examples run: every ```sh block (as one bash script) and
# every ```python block, in a fresh folder holding the small pictures and
# clips they name and `build` (the build tree). A block that cannot run here
# says so on the line before it: <!-- not run by the README test: why -->.
# Any other kind of block is an error, so none goes untested unnoticed.
#   check_readme_examples.sh README BUILD_DIR
set -euo pipefail
readme=$(realpath "$1") build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$build" build
# GStreamer's plugin registry of this run, not the user's.
export GST_REGISTRY=$work/gst-registry.bin
ff() { ffmpeg -v error -nostdin -y "$@"; }
ff -f lavfi -i testsrc2=size=320x240 -frames:v 1 photo.png
ff -f lavfi -i testsrc2=size=320x240 -frames:v 1 a.png
ff -f lavfi -i mandelbrot=size=320x240 -frames:v 1 b.png
for clip in in a b; do
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 \
     -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$clip.mp4"
done
# A phone clip: the same video with a rotation tag.
ff -i in.mp4 -c copy -metadata:s:v:0 rotate=90 phone.mp4

status=0 blocks=0 skipped=0
run_block() { # kind first-line text
  local kind=$1 line=$2 text=$3
  blocks=$((blocks + 1))
  local log=$work/block-$blocks.log
  if [[ $kind == sh ]]; then
    bash -euo pipefail -c "$text" >"$log" 2>&1 || { echo "README line $line: the sh block failed:"; cat "$log"; status=1; }
  else
    PYTHONPATH=build/python /usr/bin/python3 -c "$text" >"$log" 2>&1 ||
      { echo "README line $line: the python block failed:"; cat "$log"; status=1; }
  fi
}

number=0 in_block=0 kind= start=0 text= previous= skip=0
while IFS= read -r line || [[ -n $line ]]; do
  number=$((number + 1))
  if ((in_block)); then
    if [[ $line == '```' ]]; then
      in_block=0
      if ((skip)); then skipped=$((skipped + 1)); else run_block "$kind" "$start" "$text"; fi
    else
      text+=$line$'\n'
    fi
    continue
  fi
  if [[ $line =~ ^\`\`\`(.*)$ ]]; then
    kind=${BASH_REMATCH[1]} in_block=1 start=$number text=
    skip=0
    [[ $previous == '<!-- not run by the README test: '*' -->' ]] && skip=1
    if ((!skip)) && [[ $kind != sh && $kind != python ]]; then
      echo "README line $number: a '$kind' block is neither run (sh, python) nor marked as not run"
      status=1 skip=1
    fi
  fi
  [[ -n $line ]] && previous=$line
done <"$readme"
((!in_block)) || { echo "README line $start: a code block is not closed"; status=1; }
((blocks > 0)) || { echo "no example found in $readme"; status=1; }
echo "README examples: $blocks run, $skipped marked as not run"
exit $status
