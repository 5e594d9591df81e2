#!/usr/bin/env bash
# Installs the Debian 12 packages that dspfx needs and the machine lacks.
#
#   bash tools/setup.sh build     what building the module, the tool and the plugins needs
#   bash tools/setup.sh test      that, plus what the whole test suite needs
#   bash tools/setup.sh bench     that, plus what bench/compare.py's peers need
#   bash tools/setup.sh --list build|test|bench   print the package list and stop
#
# Only missing packages are installed, after one `apt-get update`. As root it
# runs apt-get itself, otherwise through sudo; without either it prints the
# exact command to run and exits 1. This file is the one place that lists the
# packages: the README's commands and CI both use it.
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config     # compiler and build system
  libpng-dev libjpeg62-turbo-dev       # pictures in the tool
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev  # video files in the tool
  libcli11-dev                         # the tool's command line
  nlohmann-json3-dev                   # the tool's JSON output
  frei0r-plugins-dev                   # frei0r.h for the plugins
  dpkg-dev file                        # the Debian package's dependencies (dpkg-shlibdeps)
  pybind11-dev python3-dev             # the Python package (import dspfx)
)

test_packages=(
  "${build_packages[@]}"
  libgtest-dev libgmock-dev googletest # GoogleTest (googletest: sources for the Windows build)
  libbenchmark-dev                     # benchmarks build in the test run
  clang libclang-rt-14-dev             # sanitizer builds and the fuzz target
  clang-tidy clang-format               # the static checks on changed files, the format check
  binutils                             # nm/objdump for the export checks
  mingw-w64 wine wine64                # the Windows DLL and its tests under Wine
  ffmpeg melt                          # the plugins inside ffmpeg and MLT
  qtdeclarative5-dev-tools             # qmllint for the Shotcut panels
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad  # and GStreamer
  lintian                              # checks the Debian package
  python3-numpy python3-pytest         # the Python package's tests
  python3-hypothesis                   # and its property tests (argument conversion)
  python3-venv                         # and its wheel installed into a fresh venv
  python3-distributed python3-dask     # the cluster renderer's tests (dspfx cluster)
)

bench_packages=(
  "${test_packages[@]}"
  libavfilter-dev                      # bench/compare.py's filter graph timer
  frei0r-plugins                       # the frei0r peers of the comparison
  linux-perf                           # profiles (perf record)
)

usage() {
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

list_only=0
if [ "${1:-}" = "--list" ]; then list_only=1; shift; fi
case "${1:-}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  -h|--help) usage ;;
  *) echo "setup.sh: say which set: build, test or bench" >&2; usage ;;
esac

if [ "$list_only" = 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup.sh: every package of the $1 set is installed"
  exit 0
fi

command_line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
  as_root=(sudo)
else
  echo "setup.sh: these packages are missing: ${missing[*]}" >&2
  echo "setup.sh: run as root (or with sudo), then run this again:" >&2
  echo "  apt-get update && $command_line" >&2
  exit 1
fi

echo "setup.sh: installing ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive $command_line
