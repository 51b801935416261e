#!/usr/bin/env bash
# Builds and runs sumspool's benchmark: 1,000,000 rows with 50% duplicates
# into one file against awk '!seen[$0]++'; the hash set's peak bytes per row
# (peak RSS) at sizes around its growth steps, by inserts, by a rebuild and
# by the load of an index; its insert, lookup and build speeds at those
# sizes; and the reopen with an accepted index of 10,000,000 entries against
# a rebuild. Needs about 1 GB of temporary space.
#   bash bench/sumspool/run.sh [--rows N] [--index-rows N] [--rounds R] [--dir D]
#                              [--only awk|memory|speed|reopen]
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
ensure_packages
BUILD_DIR="${BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_TESTS=OFF -DTOOLKIT_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j4 --target sumspool_bench
exec "$BUILD_DIR/bin/sumspool_bench" "$@"
