#!/usr/bin/env bash
# Builds the JSON benchmark in Release and runs it: parse, write and
# parse+write throughput beside RapidJSON's DOM, with the ratios at the end.
#   BUILD_DIR=dir   where to build (default build-bench)
#   further arguments go to the benchmark (e.g. --benchmark_filter=Parse)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
# RapidJSON serves the benchmark alone, so it is installed here and not in CI.
if ! dpkg-query -W -f='${Status}' rapidjson-dev 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" = 0 ]; then
    ensure_packages rapidjson-dev || echo "rapidjson-dev could not be installed; running without it" >&2
  else
    echo "rapidjson-dev is not installed; running without the comparison" >&2
  fi
fi
BUILD_DIR="${BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BENCH=ON -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target json_bench -j4
exec "$BUILD_DIR/bin/json_bench" "$@"
