#!/usr/bin/env bash
# Builds dirprobe's settings/glob fuzz target with clang and libFuzzer and
# runs it for a bounded time. Not part of CI.
#   FUZZ_SECONDS=60     how long to run (default 60)
#   BUILD_DIR=dir       where to build (default build-fuzz)
#   further arguments go to libFuzzer (e.g. -jobs=2 -workers=2)
# New inputs, crashes and logs collect in fuzz-out/dirprobe/.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOOLKIT_FUZZ=ON -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target fuzz_dirprobe_settings -j4

root="$PWD"
out="$root/fuzz-out/dirprobe"
mkdir -p "$out/corpus" "$out/artifacts"
# A few seeds so that the run starts from settings of the right shape.
printf '%s' '{"include":"*.log; tmp/**","exclude":["build/**","{a,b}[!x-z]?"]}' >"$out/corpus/seed-object"
printf '%s' '["diff","both",["**/x","a/**/b"],null,3,true,false,{"none":null},1,2,false]' >"$out/corpus/seed-array"
printf '%s' 'x/**/[a-c]*.{jpg,png}\*' >"$out/corpus/seed-pattern"
cd "$out"
exec "$root/$BUILD_DIR/bin/fuzz_dirprobe_settings" -max_total_time="${FUZZ_SECONDS:-60}" \
  -dict="$root/fuzz/dirprobe/settings.dict" -artifact_prefix="$out/artifacts/" "$@" "$out/corpus"
