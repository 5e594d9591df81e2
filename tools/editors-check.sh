#!/usr/bin/env bash
# Shows the dspfx effects in the editors people use, as a new user sees them,
# and saves screenshots: run by hand, not in CI.
#
#   bash tools/editors-check.sh BUILD_DIR [OUTPUT_DIR]
#
# It installs Kdenlive, Shotcut, Xvfb and xdotool from Debian when they are
# missing (as root, else it prints the apt-get command), installs the build
# into a staging folder, and starts each editor under xvfb-run with the
# effects installed: Kdenlive finds the staged descriptions through
# XDG_DATA_DIRS, Shotcut (which reads filters only from the folder beside its
# program) runs as a copy of its program beside a filter folder holding its
# own filters and the dspfx ones, and both find the staged plugins through
# FREI0R_PATH. Nothing outside the staging and temporary folders changes;
# the editors' settings live in a temporary home. It drives the editors with
# xdotool at the positions of their default layouts in a 1600x1000 window
# and saves into OUTPUT_DIR (default: editors-check in the current folder):
#   kdenlive-effects.png       the effect list searched for "dspfx"
#   kdenlive-compositions.png  the composition list searched for "dspfx"
#   kdenlive-panel.png         Moon Light's panel on a colour clip
#   shotcut-filters.png        the filter list searched for "dspfx"
#   shotcut-panel.png          Moon Light's panel on a test clip
# Look at them: the driving clicks at fixed places, so a changed layout
# shows in the pictures rather than as an error.
set -euo pipefail

if [ "${1:-}" = --inside-xvfb ]; then
  inside=1
  shift
else
  inside=0
fi
build=$(cd "${1:?usage: editors-check.sh BUILD_DIR [OUTPUT_DIR]}" && pwd)
out=$(mkdir -p "${2:-editors-check}" && cd "${2:-editors-check}" && pwd)

if [ "$inside" = 0 ]; then
  packages=()
  for pair in kdenlive:kdenlive shotcut:shotcut xvfb-run:xvfb xauth:xauth xdotool:xdotool \
              dbus-run-session:dbus ffmpeg:ffmpeg; do
    command -v "${pair%%:*}" >/dev/null || packages+=("${pair#*:}")
  done
  if [ ${#packages[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "editors-check: run as root, or first: sudo apt-get install -y ${packages[*]}" >&2
      exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
  fi
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" --inside-xvfb "$build" "$out"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  cp "$work"/*.log "$out"/ 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

stage=$work/stage
cmake --install "$build" --prefix "$stage" >"$work/install.log"
ls "$stage"/share/kdenlive/effects/frei0r_dspfx_*.xml >/dev/null
export FREI0R_PATH=$stage/lib/frei0r-1:/usr/lib/frei0r-1:/usr/lib/x86_64-linux-gnu/frei0r-1
export QTWEBENGINE_DISABLE_SANDBOX=1

# A fresh home per editor: no settings, caches or recent files of the user's.
fresh_home() {
  local home=$work/home-$1
  mkdir -p "$home"/config "$home"/data "$home"/cache "$home"/run
  chmod 700 "$home"/run
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
         XDG_RUNTIME_DIR=$home/run
}

shot() { ffmpeg -v error -y -f x11grab -video_size 1600x1000 -i "$DISPLAY" -frames:v 1 "$out/$1.png"; echo "   $out/$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1}"; }
typed() { xdotool type --delay 80 "$1"; sleep 2; }
# Drags with the button held over a few steps, as a hand would.
drag() {
  local x0=$1 y0=$2 x1=$3 y1=$4 i
  xdotool mousemove "$x0" "$y0" mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((x0 + (x1 - x0) * i / 10)) $((y0 + (y1 - y0) * i / 10))
    sleep 0.1
  done
  sleep 0.5
  xdotool mouseup 1
  sleep 2
}
# Waits for the editor's main window (its title ends in the editor's name)
# and makes it fill the screen. A question at start (Kdenlive asks whether
# to reset its settings after a start that did not finish) gets its default
# answer: the settings are fresh anyway.
main_window() {
  local class=$1 title=$2 window="" i w name
  for i in $(seq 1 120); do
    for w in $(xdotool search --onlyvisible --class "$class" 2>/dev/null); do
      name=$(xdotool getwindowname "$w" 2>/dev/null) || continue
      case "$name" in
        Question*) xdotool windowactivate --sync "$w" key Return 2>/dev/null || xdotool key Return ;;
        *"$title") window=$w ;;
      esac
    done
    [ -n "$window" ] && break
    sleep 1
  done
  [ -n "$window" ] || { echo "editors-check: no $class window appeared" >&2; exit 1; }
  xdotool windowmove "$window" 0 0 windowsize "$window" 1600 1000
  sleep 8
}

echo "-- Kdenlive $(dpkg-query -W -f='${Version}' kdenlive 2>/dev/null)"
fresh_home kdenlive
XDG_DATA_DIRS=$stage/share:/usr/local/share:/usr/share dbus-run-session -- kdenlive >"$work/kdenlive.log" 2>&1 &
pids+=($!)
main_window kdenlive Kdenlive
click 236 465                 # the Effects tab
click 150 77; typed dspfx     # its search field
shot kdenlive-effects
click 147 465                 # the Compositions tab
click 150 77; typed dspfx
shot kdenlive-compositions
click 152 10; click 207 59 2  # Project > Add Color Clip...
xdotool key Return; sleep 2
click 46 465                  # the Project Bin tab
drag 142 109 292 703          # the clip onto track V1
click 236 465                 # the Effects tab again
click 478 77                  # clear the search
click 150 77; typed moon
drag 113 117 300 703          # Moon Light onto the clip
click 300 703                 # select the clip
click 1362 951 2              # the Effect/Composition Stack tab
shot kdenlive-panel
pkill -TERM -P "${pids[-1]}" || true

echo "-- Shotcut $(dpkg-query -W -f='${Version}' shotcut 2>/dev/null)"
fresh_home shotcut
overlay=$work/shotcut
mkdir -p "$overlay"/bin "$overlay"/share/shotcut/qml/filters
cp "$(command -v shotcut)" "$overlay"/bin/shotcut
for f in /usr/share/shotcut/*; do [ "$(basename "$f")" = qml ] || ln -s "$f" "$overlay"/share/shotcut/; done
for f in /usr/share/shotcut/qml/*; do [ "$(basename "$f")" = filters ] || ln -s "$f" "$overlay"/share/shotcut/qml/; done
for f in /usr/share/shotcut/qml/filters/* "$stage"/share/shotcut/qml/filters/*; do
  ln -s "$f" "$overlay"/share/shotcut/qml/filters/
done
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 4 -pix_fmt yuv420p "$work/clip.mp4"
dbus-run-session -- "$overlay"/bin/shotcut --noupgrade "$work/clip.mp4" >"$work/shotcut.log" 2>&1 &
pids+=($!)
main_window shotcut Shotcut
click 103 709                 # the Filters tab
click 21 289 2                # its + button
typed dspfx
shot shotcut-filters
click 113 506 3               # dspfx Moon Light
shot shotcut-panel
grep -c 'added filter "dspfx ' "$work/shotcut.log" | sed 's/^/   Shotcut read the dspfx filters: /'
echo "editors-check: done; look at the pictures in $out"
