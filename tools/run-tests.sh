#!/usr/bin/env bash
# Runs every test of the project:
#   1. the native build (build/) and its tests,
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. the worker-pool tests under ThreadSanitizer,
#   4. the Windows DLL (build-win/, MinGW-w64) and its interface tests under Wine.
# Set DSPFX_SKIP="asan tsan win" (any of them) to leave stages out locally.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
skip=" ${DSPFX_SKIP:-} "

stage() { printf '\n==== %s ====\n' "$*"; }

stage "native build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [[ "$skip" != *" asan "* ]]; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DDSPFX_SANITIZE=address,undefined >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -E 'test_cli'
fi

if [[ "$skip" != *" tsan "* ]]; then
  stage "ThreadSanitizer (worker pool)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DDSPFX_SANITIZE=thread -DDSPFX_TOOLS=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target test_pool
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/test_pool
fi

if [[ "$skip" != *" win "* ]]; then
  stage "Windows DLL under Wine"
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DDSPFX_NATIVE_BUILD="$root/build" >/dev/null
  cmake --build build-win -j "$jobs"
  exports=$(x86_64-w64-mingw32-objdump -p build-win/dspfx.dll | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -c '\]' || true)
  echo "dspfx.dll exports:"; x86_64-w64-mingw32-objdump -p build-win/dspfx.dll | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'
  export WINEPREFIX="$root/build-win/wineprefix" WINEDEBUG=-all
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  ctest --test-dir build-win --output-on-failure -j 2
fi

stage "all tests passed"
