#!/usr/bin/env bash
# A long fuzz campaign of one target:
#   tools/fuzz.sh TARGET MINUTES [libFuzzer options]
#   TARGET: fuzz_effects, fuzz_frei0r, fuzz_host_params, fuzz_tool_values,
#           fuzz_pictures, fuzz_raw_stream, fuzz_video or fuzz_output_paths
# Builds build-fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# when needed, then runs DSPFX_FUZZ_JOBS libFuzzer workers (default: one per
# processor) side by side on one working corpus (build-fuzz/corpus/TARGET/,
# seeded from tests/fuzz/corpus/TARGET/) with the target's dictionary. The
# workers share what they find (libFuzzer re-reads the working corpus every
# second); a worker that fails is started again until the time is up. A
# run that died inside the leak checker's own thread-stopping step ("Tracer
# caught signal 11", under load), with no report of an input, is no
# finding: its empty crash file is removed and the run counted as retried,
# as the CI stage does.
#
# Every worker run keeps its whole log in build-fuzz/logs/TARGET/, and its
# failing input lands in build-fuzz/artifacts/TARGET/: copy each into
# tests/fuzz/regressions/TARGET/ once it is fixed, so that the normal test
# suite replays it. (libFuzzer's -fork mode is not used: it deletes the log
# of every job, does not examine the jobs still running when the time is
# up, and merges each job's finds in a child whose failures it retries
# silently. A leak reported when that child exits is outside any input, so
# all it left was an empty crash- file, counted nowhere.)
#
# At the end the script prints the executions of all workers, the coverage
# of the working corpus before and after (libFuzzer's cov: over one pass of
# the corpus) and every failure with its log; it exits non-zero when a
# worker failed. With DSPFX_FUZZ_UPDATE_SEEDS=1 the corpus is merged back
# into the seeds' folder (merge keeps the inputs that add coverage, so the
# committed seeds stay small). DSPFX_FUZZ_BUILD=0 skips the build (for
# campaigns of several targets started at once on one build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

targets=(fuzz_effects fuzz_frei0r fuzz_host_params fuzz_tool_values fuzz_pictures fuzz_raw_stream fuzz_video
         fuzz_output_paths)
if [[ $# -lt 2 ]]; then
  echo "usage: tools/fuzz.sh TARGET MINUTES [libFuzzer options]" >&2
  echo "targets: ${targets[*]}" >&2
  exit 2
fi
target=$1
minutes=$2
shift 2
if [[ " ${targets[*]} " != *" $target "* ]]; then
  echo "fuzz.sh: unknown target '$target' (${targets[*]})" >&2
  exit 2
fi
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [[ "$minutes" -lt 1 ]]; then
  echo "fuzz.sh: MINUTES must be a whole number of minutes, 1 or more" >&2
  exit 2
fi
jobs=${DSPFX_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || [[ "$jobs" -lt 1 ]]; then
  echo "fuzz.sh: DSPFX_FUZZ_JOBS must be a whole number, 1 or more" >&2
  exit 2
fi

build=$root/build-fuzz
if [[ "${DSPFX_FUZZ_BUILD:-1}" != 0 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DDSPFX_SANITIZE=address,undefined -DDSPFX_FUZZ=ON >/dev/null
  cmake --build "$build" --target "$target"
fi

seeds=$root/tests/fuzz/corpus/$target
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
logs=$build/logs/$target
mkdir -p "$corpus" "$artifacts" "$logs"
# Inputs may be as long as a target decodes from the start (-len_control=0):
# the module's cases need their parameter blocks and call sequences, the
# readers whole files.
case "$target" in
  fuzz_effects) max_len=2048 ;;
  fuzz_frei0r) max_len=1024 ;;
  fuzz_pictures|fuzz_raw_stream|fuzz_video) max_len=16384 ;;
  *) max_len=512 ;;
esac
# A fuzz_effects input renders its case up to five times.
case "$target" in
  fuzz_effects|fuzz_frei0r) rss=3072 ;;
  *) rss=2048 ;;
esac
options=(-rss_limit_mb="$rss" -timeout=120 -max_len="$max_len" -len_control=0 -artifact_prefix="$artifacts/"
         -print_final_stats=1)
# The readers allocate no more than a picture of 2^22 pixels at a time
# (the video target lowers its pixel limit to 2^20 a frame).
case "$target" in fuzz_pictures|fuzz_raw_stream|fuzz_video) options+=(-malloc_limit_mb=512) ;; esac
dict=$root/tests/fuzz/dict/$target.dict
[[ -f "$dict" ]] && options+=(-dict="$dict")
folders=("$corpus")
[[ -d "$seeds" ]] && folders+=("$seeds")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# libFuzzer's coverage of the folders: one pass over every input in them,
# in one process, logged to $1 (a pass that fails, a leak at its exit
# included, leaves $1.failed).
coverage() {
  local log=$1 status=0
  shift
  "$build/$target" -runs=0 "${options[@]}" "$@" > "$log" 2>&1 || status=$?
  [[ "$status" -eq 0 ]] || echo "$status" > "$log.failed"
  sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$log" | tail -n 1
}

stamp=$(date -u +%Y%m%dT%H%M%SZ)
cov_start=$(coverage "$logs/$stamp-coverage-start.log" "${folders[@]}")
echo "fuzz.sh: $target for $minutes min on $jobs workers; corpus $corpus; logs $logs/$stamp-*"
echo "fuzz.sh: coverage at the start: ${cov_start:-?} (cov: of libFuzzer)"
deadline=$(( $(date +%s) + minutes * 60 ))

# Whether a run's log shows the leak checker itself failing and nothing else.
tracer_failed() {
  grep -q "LeakSanitizer has encountered a fatal error" "$1" &&
    ! grep -q "ERROR: AddressSanitizer\|runtime error:\|ERROR: LeakSanitizer: detected\|^fuzz_[a-z_0-9]*: " "$1"
}

# One worker: libFuzzer runs until the deadline; after a failure, again.
worker() {
  local k=$1 run=0 left status
  shift
  while :; do
    left=$(( deadline - $(date +%s) ))
    [[ "$left" -ge 10 ]] || break
    run=$((run + 1))
    local log=$logs/$stamp-worker$k-run$run.log
    status=0
    "$build/$target" "${options[@]}" -max_total_time="$left" "$@" "${folders[@]}" > "$log" 2>&1 || status=$?
    if [[ "$status" -ne 0 ]]; then
      if tracer_failed "$log"; then
        echo "$status" > "$log.retried"
        local unit
        unit=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        [[ -z "$unit" ]] || rm -f "$unit"
      else
        echo "$status" > "$log.failed"
      fi
      sleep 1 # a target that fails at once does not spin
    fi
  done
}
pids=()
for k in $(seq 1 "$jobs"); do
  worker "$k" "$@" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

executions=0
for log in "$logs/$stamp"-*.log; do
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  executions=$((executions + ${n:-0}))
done
cov_end=$(coverage "$logs/$stamp-coverage-end.log" "${folders[@]}")
failed=0
for mark in "$logs/$stamp"-*.log.failed; do
  [[ -e "$mark" ]] || continue
  failed=$((failed + 1))
  [[ "$failed" -le 20 ]] || continue
  log=${mark%.failed}
  echo "fuzz.sh: FAILED (exit $(cat "$mark")): $log"
  lines=$(grep -E 'ERROR:|runtime error:|^fuzz_[a-z_0-9]+: |Test unit written to' "$log" | head -n 8 || true)
  [[ -n "$lines" ]] || lines=$(tail -n 3 "$log")
  sed 's/^/    /' <<< "$lines"
done

if [[ "${DSPFX_FUZZ_UPDATE_SEEDS:-0}" == 1 ]]; then
  fresh=$(mktemp -d)
  merge=$logs/$stamp-merge.log
  merged=1
  "$build/$target" -merge=1 -max_len="$max_len" "$fresh" "$seeds" "$corpus" > "$merge" 2>&1 || merged=0
  # A merge runs the inputs in a child that it starts again after a failure,
  # and succeeds all the same: a failure shows only in its log.
  if grep -q 'ERROR:' "$merge"; then
    failed=$((failed + 1))
    echo "fuzz.sh: FAILED in the merge: $merge"
    grep -E 'ERROR:|runtime error:|^fuzz_[a-z_0-9]+: ' "$merge" | head -n 8 | sed 's/^/    /' || true
  fi
  if [[ "$merged" == 1 ]] && compgen -G "$fresh/*" > /dev/null; then
    rm -rf "$seeds" && mkdir -p "$seeds" && cp "$fresh"/* "$seeds"/
    echo "fuzz.sh: $(ls "$seeds" | wc -l) seeds in $seeds"
  else
    failed=$((failed + 1))
    echo "fuzz.sh: the merge failed, the seeds stay as they were: $merge"
  fi
  rm -rf "$fresh"
fi
[[ "$failed" -le 20 ]] || echo "fuzz.sh: ... and $((failed - 20)) more failed runs in $logs"
retried=$(compgen -G "$logs/$stamp-*.log.retried" | wc -l || true)
[[ "$retried" -eq 0 ]] || echo "fuzz.sh: $retried runs died inside the leak checker itself (no input's fault) and were started again"
echo "fuzz.sh: $target: $executions executions in $minutes min on $jobs workers; coverage ${cov_start:-?} -> ${cov_end:-?}; $failed failed runs (inputs in $artifacts)"
[[ "$failed" -eq 0 ]]
