#!/usr/bin/env bash
# Builds the JSON fuzz target with clang and libFuzzer and runs it for a
# bounded time. Not part of CI.
#   FUZZ_SECONDS=60     how long to run (default 60)
#   BUILD_DIR=dir       where to build (default build-fuzz)
#   further arguments go to libFuzzer (e.g. -jobs=2 -workers=2)
# New inputs, crashes and logs collect in fuzz-out/json/; the JSONTestSuite
# corpus, when present in shared/ beside the checkout, seeds the run read-only.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOOLKIT_FUZZ=ON -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target json_fuzz -j4

root="$PWD"
out="$root/fuzz-out/json"
mkdir -p "$out/corpus" "$out/artifacts"
seeds=()
for dir in "$root/../shared/corpora/JSONTestSuite/test_parsing" "$root/../../shared/corpora/JSONTestSuite/test_parsing"; do
  if [ -d "$dir" ]; then
    seeds+=("$dir")
    break
  fi
done
# From inside the output folder, so that the logs of -jobs runs land there too.
cd "$out"
exec "$root/$BUILD_DIR/bin/json_fuzz" -max_total_time="${FUZZ_SECONDS:-60}" -dict="$root/fuzz/json/json.dict" \
  -artifact_prefix="$out/artifacts/" "$@" "$out/corpus" "${seeds[@]}"
