#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   SANITIZE=1   build with AddressSanitizer + UndefinedBehaviorSanitizer
#   BUILD_DIR=d  where to build (default: build, or build-asan with SANITIZE=1)
#   CMAKE_BUILD_PARALLEL_LEVEL=n  parallel build and test jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages

if [ "${SANITIZE:-0}" = 1 ]; then
  BUILD_DIR="${BUILD_DIR:-build-asan}"
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_SANITIZE=ON -DTOOLKIT_TESTS=ON
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
  BUILD_DIR="${BUILD_DIR:-build}"
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_SANITIZE=OFF -DTOOLKIT_TESTS=ON
fi
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --build "$BUILD_DIR" -j"$jobs"
cd "$BUILD_DIR"
ctest --output-on-failure -j"$jobs"
