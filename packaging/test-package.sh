#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks it with lintian, installs
# it, uses what it installed the way a user would (the tool from /usr/bin, a
# plugin through ffmpeg and a transition through melt, with no FREI0R_PATH),
# checks the editors' descriptions arrive where Kdenlive and Shotcut look,
# removes it and checks that nothing of it is left.
#
#   bash packaging/test-package.sh BUILD_DIR
#
# It installs into the system, so it runs only as root or with password-less
# sudo, and never over a dspfx package that is already installed. Exit 77
# means it was skipped, with the reason on standard output.
set -euo pipefail

build=$(cd "${1:?usage: test-package.sh BUILD_DIR}" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# DSPFX_EFFECT_COUNT, DSPFX_FILTER_COUNT and DSPFX_TRANSITION_COUNT of the build.
counts="$build/generated/effects/registered_effects.sh"
[ -f "$counts" ] || fail "$counts is missing (configure the build first)"
# shellcheck source=/dev/null
. "$counts"

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  skip "installing the package needs root or password-less sudo"
fi
if dpkg-query -W -f='${Status}' dspfx 2>/dev/null | grep -q "install ok installed"; then
  skip "a dspfx package is installed already; this test would replace it"
fi
for tool in cpack lintian ffmpeg melt; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then "${as_root[@]}" dpkg --purge dspfx >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- building the package"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/dspfx_*_amd64.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no dspfx_<version>_amd64.deb"
echo "   $(basename "$deb")"
dpkg-deb -f "$deb" Depends

echo "-- lintian"
# lintian prints one line per finding, E: for errors.
lintian --allow-root "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi

echo "-- the package's files"
dpkg-deb -c "$deb" | awk '{print substr($0, index($0, "./") + 1)}' | sed 's|/$||' | grep -v '^$' >"$work/files"
for expected in /usr/bin/dspfx /usr/lib/frei0r-1/dspfx_solarize.so /usr/lib/frei0r-1/dspfx_rotatecw.so \
                /usr/lib/python3/dist-packages/dspfx/__init__.py \
                /usr/share/man/man1/dspfx.1.gz /usr/share/doc/dspfx/copyright /usr/share/doc/dspfx/README.md \
                /usr/share/doc/dspfx/docs/effects.md /usr/share/doc/dspfx/docs/effects/fisheye.png \
                /usr/share/doc/dspfx/docs/tool.md /usr/share/doc/dspfx/docs/editors-shotcut-panel.png; do
  grep -qx "$expected" "$work/files" || fail "the package lacks $expected"
done
grep -qE '^/usr/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*/dspfx/dspfx\.so$' "$work/files" ||
  fail "the module is not in a dspfx folder of the multiarch library directory"
for texts in dspfx_ENU dspfx_RES; do
  grep -qE "^/usr/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*/dspfx/$texts\.so$" "$work/files" ||
    fail "the package lacks the texts library $texts.so beside the module"
done
[ "$(grep -c '^/usr/lib/frei0r-1/dspfx_.*\.so$' "$work/files")" = "$DSPFX_EFFECT_COUNT" ] || fail "the package lacks frei0r plugins"
# The editors' descriptions, where Kdenlive and Shotcut look.
[ "$(grep -c '^/usr/share/kdenlive/effects/frei0r_dspfx_.*\.xml$' "$work/files")" = "$DSPFX_FILTER_COUNT" ] ||
  fail "the package lacks Kdenlive's effect descriptions"
[ "$(grep -c '^/usr/share/kdenlive/transitions/frei0r_dspfx_.*\.xml$' "$work/files")" = "$DSPFX_TRANSITION_COUNT" ] ||
  fail "the package lacks Kdenlive's transition descriptions"
[ "$(grep -c '^/usr/share/shotcut/qml/filters/dspfx_[a-z]*/ui\.qml$' "$work/files")" = "$DSPFX_FILTER_COUNT" ] ||
  fail "the package lacks Shotcut's filter panels"
dpkg-deb -f "$deb" Suggests | grep -q 'kdenlive' && dpkg-deb -f "$deb" Suggests | grep -q 'shotcut' ||
  fail "the package does not suggest kdenlive and shotcut"

echo "-- installing"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the package does not install"; }
installed=1
for arrived in /usr/share/kdenlive/effects/frei0r_dspfx_moonlight.xml /usr/share/kdenlive/transitions/frei0r_dspfx_spiral.xml \
               /usr/share/shotcut/qml/filters/dspfx_moonlight/meta.qml /usr/share/shotcut/qml/filters/dspfx_moonlight/ui.qml; do
  [ -f "$arrived" ] || fail "$arrived did not arrive"
done

cd "$work"
unset FREI0R_PATH
echo "-- dspfx gallery from /usr/bin"
/usr/bin/dspfx gallery "$work/gallery.png" --threads 2 2>"$work/gallery.log" || { cat "$work/gallery.log"; fail "dspfx gallery"; }
[ -s "$work/gallery.png" ] || fail "dspfx gallery wrote no gallery.png"
/usr/bin/dspfx list >/dev/null || fail "dspfx list"
# The installed module finds its texts beside it, in any language.
for lang in C en_US.UTF-8 de_DE.UTF-8; do
  LANG=$lang LC_ALL= /usr/bin/dspfx list fisheye | grep -q "as a wide-angle lens does" ||
    fail "dspfx list shows no texts under LANG=$lang"
done
man -w dspfx >/dev/null 2>&1 || [ -f /usr/share/man/man1/dspfx.1.gz ] || fail "no man page"

echo "-- import dspfx with Debian's python3"
# The installed package finds the installed module and renders what the tool renders.
/usr/bin/python3 - <<'PY' || fail "the Python package"
import subprocess, numpy as np, dspfx
frame = np.random.default_rng(1).integers(0, 256, (48, 64, 4), dtype=np.uint8)
frame.tofile("py-in.raw")
subprocess.run(["/usr/bin/dspfx", "apply", "wave", "py-in.raw", "py-tool.raw", "--size", "64x48", "-q"], check=True)
tool = np.fromfile("py-tool.raw", np.uint8).reshape(frame.shape)
assert dspfx.default_module_path().startswith("/usr/lib/"), dspfx.default_module_path()
assert np.array_equal(dspfx.Effect("wave").apply(frame), tool), "dspfx.Effect and the tool differ"
import importlib.metadata
assert importlib.metadata.version("dspfx") == dspfx.__version__, "no package metadata"
assert dspfx.default_tool_path() == "/usr/bin/dspfx", dspfx.default_tool_path()
PY

echo "-- a plugin inside ffmpeg"
# A picture made by ffmpeg, Solarize through ffmpeg's frei0r filter, and the
# same through the tool: the plugin was found in /usr/lib/frei0r-1 and
# rendered what the tool renders.
ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 -pix_fmt rgba in.png
ffmpeg -v error -i in.png -vf "format=bgra,frei0r=filter_name=dspfx_solarize" -f rawvideo -pix_fmt bgra ffmpeg.raw
/usr/bin/dspfx apply solarize in.png tool.png --level 4 -q
ffmpeg -v error -i tool.png -f rawvideo -pix_fmt bgra tool.raw
[ -s ffmpeg.raw ] || fail "ffmpeg wrote nothing"
cmp -s ffmpeg.raw tool.raw || fail "ffmpeg's frei0r filter and the tool give different frames"

echo "-- a transition inside melt"
ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgba b.png
printf 'description=square\nframe_rate_num=25\nframe_rate_den=1\nwidth=64\nheight=48\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=4\ndisplay_aspect_den=3\ncolorspace=709\n' >profile
# MLT's avformat consumer can stop before its first frame on a busy machine
# (melt then exits 0 having written nothing), so an empty result is retried.
for attempt in 1 2 3 4; do
  rm -f melt.raw
  melt -silent -profile profile in.png out=4 -track b.png out=4 \
    -transition frei0r.dspfx_rotatecw in=0 out=4 a_track=0 b_track=1 "Percentage=0=0;-1=1" \
    -consumer avformat:melt.raw f=rawvideo pix_fmt=bgra real_time=0 2>melt.log || { cat melt.log; fail "melt"; }
  [ -s melt.raw ] && break
done
[ "$(stat -c %s melt.raw)" = $((64 * 48 * 4 * 5)) ] || { cat melt.log; fail "melt did not render the five transition frames"; }
/usr/bin/dspfx transition rotatecw in.png b.png tool5.raw --frames 5 --level 4 --pix bgra -q
cmp -s melt.raw tool5.raw || fail "melt's transition and the tool give different frames"

echo "-- removing"
"${as_root[@]}" dpkg --purge dspfx >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "the package does not remove"; }
installed=0
left=()
while read -r path; do
  # Shared system folders such as /usr/lib stay; everything of the package goes.
  if [ -f "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/files"
for folder in /usr/share/doc/dspfx /usr/lib/python3/dist-packages/dspfx /usr/share/shotcut/qml/filters/dspfx_wave "$(dirname "$(grep -E '/dspfx/dspfx\.so$' "$work/files")")"; do
  [ -e "$folder" ] && left+=("$folder")
done
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
command -v dspfx >/dev/null && fail "dspfx is still on PATH after removal"
echo "package test passed"
