#!/usr/bin/env bash
# Builds dirprobe (Release) and benchmarks it against find, xxhsum and b2sum,
# printing the ratios, peak memory and diff-mode throughput.
#   BUILD_DIR=dir    where to build (default build-bench)
#   BENCH_DIR=dir    where the generated trees and the 1 GiB file live
#                    (default bench-out/dirprobe; kept between runs)
#   RUNS=n           timed runs per command (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
ensure_packages findutils coreutils

BUILD_DIR="${BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target dirprobe -j4 >/dev/null

exec python3 bench/dirprobe/bench.py --bin "$PWD/$BUILD_DIR/bin/dirprobe" \
  --work "${BENCH_DIR:-$PWD/bench-out/dirprobe}" --runs "${RUNS:-5}"
