#!/usr/bin/env bash
# Clips with a rotation tag are processed as displayed: a position-dependent
# effect on a tagged clip gives the bytes it gives on the same clip turned
# upright beforehand (by ffmpeg's own filters, the tag then gone), the video
# output is upright with no tag left, and --no-autorotate processes the
# frames as stored and keeps the tag.
#   check_autorotate.sh DSPFX
set -euo pipefail
dspfx=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
ff() { ffmpeg -v error -nostdin -y "$@"; }
rotation() { ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 "$1"; }
size() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$1" | sed "s/,*$//"; }

# Lossless RGB (PNG in QuickTime) so that both routes see the same pixels.
ff -f lavfi -i testsrc2=size=64x48:rate=25 -t 0.2 -c:v png stored.mov
# The tag as ffmpeg writes it ('rotate=90': shown turned a quarter
# counterclockwise), and the filters ffmpeg itself turns such clips upright with.
for case in "90 transpose=cclock" "180 hflip,vflip" "270 transpose=clock"; do
  set -- $case
  ff -i stored.mov -c copy -metadata:s:v:0 rotate="$1" "tag$1.mov"
  [[ -n $(rotation "tag$1.mov") ]] || fail "ffmpeg wrote no display matrix for rotate=$1"
  ff -i stored.mov -vf "$2" -c:v png "upright$1.mov"
  "$dspfx" apply wave "tag$1.mov" "auto$1.bgra" -q -p Period=0.05
  "$dspfx" apply wave "upright$1.mov" "ref$1.bgra" -q -p Period=0.05 --no-autorotate
  cmp -s "auto$1.bgra" "ref$1.bgra" || fail "Wave on the clip tagged $1 is not Wave on it turned upright"
done

# The video output is upright (the displayed size) and carries no tag.
"$dspfx" apply wave tag90.mov out.mp4 -q
[[ $(size out.mp4) == "48,64" ]] || fail "upright output is $(size out.mp4), not 48x64"
[[ -z $(rotation out.mp4) ]] || fail "the upright output still has a rotation tag: $(rotation out.mp4)"

# A quarter turn turns the pixels' shape too: 2:1 pixels become 1:2.
sar() { ffprobe -v error -select_streams v:0 -show_entries stream=sample_aspect_ratio -of csv=p=0 "$1" | sed "s/,*$//"; }
ff -i stored.mov -vf setsar=2/1 -c:v png wide.mov
ff -i wide.mov -c copy -metadata:s:v:0 rotate=90 widetag.mov
"$dspfx" apply wave widetag.mov wide.mp4 -q
[[ $(sar wide.mp4) == "1:2" ]] || fail "2:1 pixels turned a quarter are $(sar wide.mp4), not 1:2"
"$dspfx" apply wave widetag.mov widekept.mp4 -q --no-autorotate
[[ $(sar widekept.mp4) == "2:1" ]] || fail "--no-autorotate changed the pixel aspect to $(sar widekept.mp4)"

# --no-autorotate: the frames as stored (the untagged clip's bytes), the tag kept.
"$dspfx" apply wave tag90.mov stored.bgra -q -p Period=0.05 --no-autorotate
"$dspfx" apply wave stored.mov plain.bgra -q -p Period=0.05
cmp -s stored.bgra plain.bgra || fail "--no-autorotate does not process the frames as stored"
cmp -s stored.bgra auto90.bgra && fail "the tagged clip was not turned (the check cannot tell the two apart)"
"$dspfx" apply wave tag90.mov kept.mp4 -q --no-autorotate
[[ $(size kept.mp4) == "64,48" ]] || fail "--no-autorotate output is $(size kept.mp4), not 64x48"
[[ $(rotation kept.mp4) == "$(rotation tag90.mov)" ]] || fail "--no-autorotate dropped the rotation tag"

# A transition: B (tagged) is brought to A's displayed size as displayed.
"$dspfx" transition spiral upright90.mov tag90.mov edge.bgra --frames 3 --transition-only -q
"$dspfx" transition spiral upright90.mov upright90.mov same.bgra --frames 3 --transition-only -q --no-autorotate
cmp -s edge.bgra same.bgra || fail "a tagged B is not turned upright in a transition"
echo "autorotate: all checks passed"
