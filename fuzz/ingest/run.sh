#!/usr/bin/env bash
# Builds one of ingest's fuzz targets with clang and libFuzzer and runs it
# for a bounded time. Not part of CI.
#   bash fuzz/ingest/run.sh csv|ndjson [libFuzzer arguments...]
#   FUZZ_SECONDS=60     how long to run (default 60)
#   BUILD_DIR=dir       where to build (default build-fuzz)
# New inputs and crashes collect in fuzz-out/ingest-<target>/; for csv the
# csv-spectrum files, when present in shared/ beside the checkout, seed it.
set -euo pipefail
cd "$(dirname "$0")/../.."
target="${1:?csv or ndjson}"
shift
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOOLKIT_FUZZ=ON -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target "ingest_${target}_fuzz" -j4

root="$PWD"
out="$root/fuzz-out/ingest-$target"
mkdir -p "$out/corpus" "$out/artifacts"
seeds=()
if [ "$target" = csv ]; then
  for dir in "$root/../shared/corpora/csv-spectrum/csvs" "$root/../../shared/corpora/csv-spectrum/csvs"; do
    if [ -d "$dir" ]; then
      seeds+=("$dir")
      break
    fi
  done
fi
cd "$out"
exec "$root/$BUILD_DIR/bin/ingest_${target}_fuzz" -max_total_time="${FUZZ_SECONDS:-60}" \
  -artifact_prefix="$out/artifacts/" "$@" "$out/corpus" "${seeds[@]}"
