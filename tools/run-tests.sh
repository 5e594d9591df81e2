#!/usr/bin/env bash
# Runs every test of the project:
#   0. the check that every C and C++ source follows .clang-format
#      (tools/format.sh --check),
#   1. the native build (build/) and its tests, and clang-tidy on the C++
#      sources the change touches (tools/tidy.sh),
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. the worker-pool tests under ThreadSanitizer,
#   4. the Windows DLL (build-win/, MinGW-w64) and its interface tests under Wine,
#   5. the Debian package: built, checked, installed, used and removed,
#   6. every fuzz target (build-fuzz/, clang with AddressSanitizer and
#      UndefinedBehaviorSanitizer) for DSPFX_FUZZ_SECONDS (default 30) on its
#      seed corpus and regression cases, side by side.
# Set DSPFX_SKIP="format tidy asan tsan win package fuzz" (any of them) to leave stages
# out locally. `bash tools/setup.sh test` installs what the stages need; the
# builds are the presets of CMakePresets.json.
# The summary at the end names every test that was skipped, and why.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
skip=" ${DSPFX_SKIP:-} "

stage() { printf '\n==== %s ====\n' "$*"; }

# Skipped tests, collected over the stages for the summary.
skipped=()
note_skip() { skipped+=("$1"); }
# GoogleTest prints "file:line: Skipped", the reason, then "[  SKIPPED ] Test (N ms)".
collect_gtest_skips() { # BUILD_DIR STAGE
  local log="$1/Testing/Temporary/LastTest.log" line
  [ -f "$log" ] || return 0
  while IFS= read -r line; do note_skip "$2: $line"; done < <(awk '
    / Skipped$/ { getline reason; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
      name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
      print name " - " (reason == "" ? "no reason given" : reason); reason = "" }' "$log")
}
skip_stage() { note_skip "$1: whole stage left out (DSPFX_SKIP)"; }

if [[ "$skip" != *" format "* ]]; then
  stage "the sources follow .clang-format"
  bash tools/format.sh --check
else
  skip_stage format
fi

stage "native build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
collect_gtest_skips build native

if [[ "$skip" != *" tidy "* ]]; then
  stage "clang-tidy on the changed sources"
  bash tools/tidy.sh build | tee build/tidy.log
  if grep -q "nothing checked" build/tidy.log; then
    note_skip "tidy: $(grep -m1 'nothing checked' build/tidy.log | sed 's/^tidy.sh: //')"
  fi
else
  skip_stage tidy
fi

if [[ "$skip" != *" asan "* ]]; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake --preset asan-ubsan >/dev/null
  cmake --build --preset asan-ubsan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -E 'test_cli'
  collect_gtest_skips build-asan asan
  note_skip "asan: test_cli - the tool is run as a subprocess; the native stage runs it"
else
  skip_stage asan
fi

if [[ "$skip" != *" tsan "* ]]; then
  stage "ThreadSanitizer (worker pool)"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target test_pool
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/test_pool
else
  skip_stage tsan
fi

if [[ "$skip" != *" win "* ]]; then
  stage "Windows DLL under Wine"
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "$jobs"
  echo "dspfx.dll exports:"; x86_64-w64-mingw32-objdump -p build-win/dspfx.dll | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'
  export WINEPREFIX="$root/build-win/wineprefix" WINEDEBUG=-all
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  ctest --test-dir build-win --output-on-failure -j 2
  collect_gtest_skips build-win win
else
  skip_stage win
fi

if [[ "$skip" != *" package "* ]]; then
  stage "Debian package"
  status=0
  bash packaging/test-package.sh build >build/package-test.log 2>&1 || status=$?
  cat build/package-test.log
  if [ "$status" = 77 ]; then
    note_skip "package: $(grep -m1 '^SKIPPED: ' build/package-test.log | sed 's/^SKIPPED: //')"
  elif [ "$status" != 0 ]; then
    exit "$status"
  fi
else
  skip_stage package
fi

if [[ "$skip" != *" fuzz "* ]]; then
  stage "fuzz targets, ${DSPFX_FUZZ_SECONDS:-30} s each"
  cmake --preset fuzz >/dev/null
  targets=(fuzz_effects fuzz_frei0r fuzz_host_params fuzz_tool_values fuzz_pictures fuzz_raw_stream fuzz_video
           fuzz_output_paths)
  cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  run_target() { # target log
    local target=$1
    mkdir -p "$work/$target" "$work/$target.artifacts"
    # The video seeds are whole clips of a few kilobytes.
    local max_len=1024
    [[ "$target" != fuzz_video ]] || max_len=16384
    local options=(-max_total_time="${DSPFX_FUZZ_SECONDS:-30}" -timeout=60 -rss_limit_mb=3000 -print_final_stats=1
                   -max_len="$max_len" -len_control=0 -artifact_prefix="$work/$target.artifacts/")
    [[ -f "tests/fuzz/dict/$target.dict" ]] && options+=(-dict="tests/fuzz/dict/$target.dict")
    # The readers allocate no more than a picture of 2^22 pixels at a time.
    case "$target" in fuzz_pictures|fuzz_raw_stream|fuzz_video) options+=(-malloc_limit_mb=512) ;; esac
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    local folders=("$work/$target") folder
    for folder in "tests/fuzz/corpus/$target" "tests/fuzz/regressions/$target"; do
      [[ -d "$folder" ]] && folders+=("$folder")
    done
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-fuzz/$target" "${options[@]}" "${folders[@]}" > "$2" 2>&1
  }
  report_runs() { printf '%s: %s runs, no failure\n' "$1" "$(grep -E '^stat::number_of_executed_units' "$2" | sed 's/.*: *//')"; }
  pids=()
  for target in "${targets[@]}"; do
    run_target "$target" "$work/$target.log" &
    pids+=($!)
  done
  failed=0
  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
      report_runs "$target" "$work/$target.log"
      continue
    fi
    # The leak checker's own thread-stopping step sometimes crashes under
    # load ("Tracer caught signal 11"); libFuzzer then saves an empty input
    # that is no finding. Such a run is taken again once.
    if grep -q "LeakSanitizer has encountered a fatal error" "$work/$target.log" &&
       ! grep -q "ERROR: AddressSanitizer\|runtime error:\|ERROR: LeakSanitizer: detected" "$work/$target.log"; then
      echo "$target: the leak checker itself failed (not an input's fault); running it again"
      rm -f "$work/$target.artifacts"/*
      if run_target "$target" "$work/$target.again.log"; then
        report_runs "$target" "$work/$target.again.log"
        continue
      fi
      cp "$work/$target.again.log" "$work/$target.log"
    fi
    failed=1
    echo "$target FAILED; the failing input is in build-fuzz/artifacts-ci/:"
    tail -n 60 "$work/$target.log"
    mkdir -p build-fuzz/artifacts-ci && cp "$work/$target.artifacts"/* build-fuzz/artifacts-ci/ 2>/dev/null || true
  done
  [[ "$failed" -eq 0 ]]
else
  skip_stage fuzz
fi

stage "all tests passed"
if [ ${#skipped[@]} -eq 0 ]; then
  echo "no test was skipped"
else
  echo "skipped (${#skipped[@]}):"
  printf '  %s\n' "${skipped[@]}"
fi
