#!/usr/bin/env bash
# Builds the double-writing benchmark in Release and prints, per kind of
# value, ns per double and (when valgrind is installed) instructions per
# double as callgrind counts them inside the writing loop.
#   BUILD_DIR=dir   where to build (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BENCH=ON -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target double_bench -j4 >/dev/null
BIN="$BUILD_DIR/bin/double_bench"
"$BIN" --benchmark_counters_tabular=true
command -v valgrind >/dev/null || { echo "valgrind not installed: no instruction counts" >&2; exit 0; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for kind in timestamp measurement bits short whole; do
  doubles=$(valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*write_all*' \
    "$BIN" --instructions="$kind" 2>/dev/null | sed -n 's/^[a-z]*: \([0-9]*\) doubles.*/\1/p')
  instructions=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$out")
  printf '%-12s %6.1f instructions per double\n' "$kind" "$(echo "$instructions / $doubles" | bc -l)"
done
