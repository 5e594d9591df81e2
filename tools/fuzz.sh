#!/usr/bin/env bash
# A long fuzz campaign of one target on every core:
#   tools/fuzz.sh TARGET MINUTES        TARGET: fuzz_effects, fuzz_frei0r or fuzz_host_params
# Builds build-fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# when needed, then runs libFuzzer's fork mode on a working corpus
# (build-fuzz/corpus/TARGET/, seeded from tests/fuzz/corpus/TARGET/) with the
# target's dictionary. Failing inputs land in build-fuzz/artifacts/TARGET/;
# copy each into tests/fuzz/regressions/TARGET/ once it is fixed, so that
# the normal test suite replays it. At the end the corpus is merged back
# into the seeds' folder only with DSPFX_FUZZ_UPDATE_SEEDS=1 (merge keeps
# the inputs that add coverage, so the committed seeds stay small).
#
# DSPFX_FUZZ_JOBS sets the number of workers (default: one per processor);
# further arguments go to libFuzzer as they are (e.g. -max_len=2048).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ $# -lt 2 ]]; then
  echo "usage: tools/fuzz.sh TARGET MINUTES [libFuzzer options]" >&2
  echo "targets: fuzz_effects fuzz_frei0r fuzz_host_params" >&2
  exit 2
fi
target=$1
minutes=$2
shift 2
case "$target" in
  fuzz_effects|fuzz_frei0r|fuzz_host_params) ;;
  *) echo "fuzz.sh: unknown target '$target' (fuzz_effects, fuzz_frei0r, fuzz_host_params)" >&2; exit 2 ;;
esac
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [[ "$minutes" -lt 1 ]]; then
  echo "fuzz.sh: MINUTES must be a whole number of minutes, 1 or more" >&2
  exit 2
fi
jobs=${DSPFX_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

build=$root/build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDSPFX_SANITIZE=address,undefined -DDSPFX_FUZZ=ON >/dev/null
cmake --build "$build" --target "$target"

seeds=$root/tests/fuzz/corpus/$target
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
# Inputs may be as long as a target decodes from the start (-len_control=0):
# the module's cases need their parameter blocks and call sequences.
case "$target" in
  fuzz_effects) max_len=2048 ;;
  fuzz_frei0r) max_len=1024 ;;
  *) max_len=512 ;;
esac
options=(-fork="$jobs" -ignore_crashes=1 -max_total_time=$((minutes * 60)) -rss_limit_mb=4096 -timeout=120
         -max_len="$max_len" -len_control=0 -artifact_prefix="$artifacts/" -print_final_stats=1)
dict=$root/tests/fuzz/dict/$target.dict
[[ -f "$dict" ]] && options+=(-dict="$dict")
folders=("$corpus")
[[ -d "$seeds" ]] && folders+=("$seeds")

# Failures are crash-, leak-, timeout- and oom- files; slow-unit- files only
# name inputs that took long.
failing() { find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }
before=$(failing)
echo "fuzz.sh: $target for $minutes min on $jobs workers; corpus $corpus; failures in $artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/$target" "${options[@]}" "$@" "${folders[@]}"

if [[ "${DSPFX_FUZZ_UPDATE_SEEDS:-0}" == 1 ]]; then
  fresh=$(mktemp -d)
  "$build/$target" -merge=1 "$fresh" "$seeds" "$corpus" >/dev/null 2>&1
  rm -rf "$seeds" && mkdir -p "$seeds" && cp "$fresh"/* "$seeds"/ && rm -rf "$fresh"
  echo "fuzz.sh: $(ls "$seeds" | wc -l) seeds in $seeds"
fi
failures=$(( $(failing) - before ))
echo "fuzz.sh: $failures new failing inputs in $artifacts ($(find "$artifacts" -type f -name 'slow-unit-*' | wc -l) slow units)"
[[ "$failures" -eq 0 ]]
