#!/bin/bash
# The video benchmark: `dspfx apply` on a clip against ffmpeg running the
# same effect's frei0r plugin with the same encoder settings, and against the
# encoder alone; to H.264 and to raw frames, at 1080p and 2160p. The commands
# run in interleaved rounds (each round runs every command once), and the
# table gives the median of the rounds, frames per second and the ratio of
# times (below 1: the tool is faster). Prints a markdown table.
#
#   bench/video.sh [BUILD]          BUILD: the build folder (default: build)
#
# Settings from the environment:
#   ROUNDS=3               interleaved rounds
#   SIZES="1920x1080 3840x2160"
#   EFFECTS="solarize pencilsketch"
#   SECONDS_1080=10 SECONDS_2160=4   clip lengths
#   CPUS=0-7               run every command on these CPUs (taskset); default: as the caller may
#   TOOL=...  PLUGINS=...  the tool and the folder of the frei0r plugins
#   CLIPS=...              where the clips are made and kept (default: a temporary folder)
#   TOOL_B=...             a second tool (an older build) measured beside the first
set -euo pipefail

build=${1:-build}
rounds=${ROUNDS:-3}
sizes=${SIZES:-"1920x1080 3840x2160"}
effects=${EFFECTS:-"solarize pencilsketch"}
tool=${TOOL:-$build/dspfx}
toolB=${TOOL_B:-}
plugins=${PLUGINS:-$build/frei0r}
clips=${CLIPS:-}

for need in ffmpeg ffprobe; do
    command -v "$need" > /dev/null || { echo "bench/video.sh: $need is not installed" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "bench/video.sh: no tool at $tool (build first, or set TOOL)" >&2; exit 1; }
for effect in $effects; do
    [ -f "$plugins/dspfx_$effect.so" ] || { echo "bench/video.sh: no plugin $plugins/dspfx_$effect.so" >&2; exit 1; }
done
plugins=$(cd "$plugins" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$clips" ] || clips=$work
mkdir -p "$clips"

pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")

x264=(-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a copy)

# A clip of testsrc2 with moving noise and a tone, H.264 and AAC.
make_clip() { # size seconds file
    [ -f "$3" ] && return
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$1:rate=25,noise=alls=12:allf=t+u" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$2" \
        -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -shortest "$3"
}

# Runs a command line and prints its wall time in seconds.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2> "$work/err" || { echo "bench/video.sh: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A names commands frames
order=()
add() { # key label command...
    local key=$1 label=$2
    shift 2
    names[$key]=$label
    commands[$key]=$(printf '%q ' "$@")
    order+=("$key")
}

for size in $sizes; do
    lines=${size#*x}
    seconds=${SECONDS_1080:-10}
    [ "$lines" -lt 2000 ] || seconds=${SECONDS_2160:-4}
    clip="$clips/clip-$size-${seconds}s.mp4"
    make_clip "$size" "$seconds" "$clip"
    frames[$size]=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
        -of csv=p=0 "$clip")
    add "$size/x264" "$size x264 alone" "${pin[@]}" ffmpeg -v error -y -i "$clip" "${x264[@]}" "$work/enc.mp4"
    for effect in $effects; do
        add "$size/$effect/tool/h264" "$size $effect tool to H.264" \
            "${pin[@]}" "$tool" apply "$effect" "$clip" "$work/tool.mp4" -q
        [ -z "$toolB" ] || add "$size/$effect/toolB/h264" "$size $effect tool B to H.264" \
            "${pin[@]}" "$toolB" apply "$effect" "$clip" "$work/toolB.mp4" -q
        add "$size/$effect/ffmpeg/h264" "$size $effect ffmpeg+plugin to H.264" \
            env FREI0R_PATH="$plugins" "${pin[@]}" ffmpeg -v error -y -i "$clip" \
            -vf "frei0r=filter_name=dspfx_$effect" "${x264[@]}" "$work/ff.mp4"
        add "$size/$effect/tool/raw" "$size $effect tool to raw" \
            "${pin[@]}" "$tool" apply "$effect" "$clip" /dev/null -q
        [ -z "$toolB" ] || add "$size/$effect/toolB/raw" "$size $effect tool B to raw" \
            "${pin[@]}" "$toolB" apply "$effect" "$clip" /dev/null -q
        add "$size/$effect/ffmpeg/raw" "$size $effect ffmpeg+plugin to raw" \
            env FREI0R_PATH="$plugins" "${pin[@]}" ffmpeg -v error -y -i "$clip" \
            -vf "frei0r=filter_name=dspfx_$effect" -f rawvideo -pix_fmt bgra /dev/null
    done
done

declare -A times
for ((round = 1; round <= rounds; ++round)); do
    for key in "${order[@]}"; do
        t=$(eval "timed ${commands[$key]}")
        times[$key]="${times[$key]:-} $t"
        echo "round $round/$rounds: ${names[$key]}: $t s" >&2
    done
done

med() { printf '%s\n' ${times[$1]} | median; }
fps() { echo "scale=1; ${frames[$1]} / $2" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
allowed=$(${pin[@]+"${pin[@]}"} nproc)
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $cpu, $allowed CPUs allowed${CPUS:+ (CPUs $CPUS)}," \
     "$(nproc --all) in the machine, load average before the run $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$rounds interleaved rounds, medians; ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3); clips: testsrc2 with noise, H.264 + AAC."
echo
echo "| size | effect | output | tool fps | ffmpeg + plugin fps | time ratio tool / ffmpeg | x264 alone fps | time ratio tool / x264 alone |"
echo "|---|---|---|---:|---:|---:|---:|---:|"
for size in $sizes; do
    enc=$(med "$size/x264")
    for effect in $effects; do
        for out in h264 raw; do
            t=$(med "$size/$effect/tool/$out")
            f=$(med "$size/$effect/ffmpeg/$out")
            label=$out; [ "$out" = h264 ] && label=H.264
            alone="–"; alone_ratio="–"
            if [ "$out" = h264 ]; then alone=$(fps "$size" "$enc"); alone_ratio=$(ratio "$t" "$enc"); fi
            echo "| $size | $effect | $label | $(fps "$size" "$t") | $(fps "$size" "$f") | $(ratio "$t" "$f") | $alone | $alone_ratio |"
            if [ -n "$toolB" ]; then
                tb=$(med "$size/$effect/toolB/$out")
                echo "| $size | $effect | $label (tool B) | $(fps "$size" "$tb") | $(fps "$size" "$f") | $(ratio "$tb" "$f") | – | – |"
            fi
        done
    done
done
