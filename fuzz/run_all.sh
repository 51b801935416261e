#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer (under ASan + UBSan) and
# runs each for a bounded time on its committed seeds and regressions and,
# when shared/ lies beside the checkout, on its shared corpora. Fails when
# any run reports a crash, a leak, a timeout (one input running over 10 s)
# or an out-of-memory (over 2 GiB). CI runs it as it is.
#   bash fuzz/run_all.sh [target...] [-- libFuzzer arguments...]
#   FUZZ_SECONDS=30     how long each target runs (default 30)
#   BUILD_DIR=dir       where to build (default build-fuzz)
#   CMAKE_BUILD_PARALLEL_LEVEL=n  parallel build jobs (default nproc)
# With no target named, every target that a fuzz_target() declares runs.
# Each works in fuzz-out/<target>/: corpus/ collects the new inputs,
# artifacts/ the inputs that failed, fuzz.log the whole run. Copy a failing
# input into the target's regressions folder once it is fixed (fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
. scripts/deps.sh
ensure_packages $FUZZ_PACKAGES
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

wanted=()
fuzzer_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then
    shift
    fuzzer_args=("$@")
    break
  fi
  wanted+=("$1")
  shift
done

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOOLKIT_FUZZ=ON -DTOOLKIT_TESTS=OFF >/dev/null
manifest="$BUILD_DIR/fuzz_targets.txt"

# Written by fuzz/CMakeLists.txt, one line per target.
names=() binaries=() seed_dirs=() regression_dirs=() dicts=() corpora=()
while IFS='|' read -r name binary seeds regressions dict shared_dirs; do
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " = *" $name "* ]]; then
    continue
  fi
  names+=("$name") binaries+=("$binary") seed_dirs+=("$seeds")
  regression_dirs+=("$regressions") dicts+=("$dict") corpora+=("$shared_dirs")
done <"$manifest"
for name in "${wanted[@]}"; do
  if [[ ! " ${names[*]} " = *" $name "* ]]; then
    echo "no fuzz target $name; there are: $(cut -d'|' -f1 "$manifest" | tr '\n' ' ')" >&2
    exit 2
  fi
done
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz targets declared" >&2
  exit 2
fi
cmake --build "$BUILD_DIR" -j"$jobs" --target "${names[@]}"

shared=""
for dir in "$root/../shared" "$root/../../shared"; do
  if [ -d "$dir" ]; then
    shared="$(cd "$dir" && pwd)"
    break
  fi
done

passed=0
failed=()
for i in "${!names[@]}"; do
  name="${names[$i]}"
  out="$root/fuzz-out/$name"
  mkdir -p "$out/corpus" "$out/artifacts"
  # libFuzzer adds new inputs to the first folder only: the scratch corpus.
  inputs=("$out/corpus" "${seed_dirs[$i]}")
  [ -d "${regression_dirs[$i]}" ] && inputs+=("${regression_dirs[$i]}")
  if [ -n "$shared" ] && [ -n "${corpora[$i]}" ]; then
    IFS=';' read -r -a shared_dirs <<<"${corpora[$i]}"
    for dir in "${shared_dirs[@]}"; do
      [ -d "$shared/$dir" ] && inputs+=("$shared/$dir")
    done
  fi
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$out/artifacts/")
  [ -n "${dicts[$i]}" ] && args+=(-dict="${dicts[$i]}")
  echo "=== $name: ${seconds}s on ${inputs[*]:1}"
  # From inside its folder, so that the logs of -jobs runs land there too.
  if (cd "$out" && "${binaries[$i]}" "${args[@]}" "${fuzzer_args[@]}" "${inputs[@]}") \
      </dev/null >"$out/fuzz.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$out/fuzz.log" || true
  else
    failed+=("$name")
    tail -n 60 "$out/fuzz.log"
    echo "--- $name failed; its failing inputs are in $out/artifacts/:"
    ls -l "$out/artifacts/"
  fi
done

[ ${#failed[@]} -gt 0 ] && echo "failed: ${failed[*]}"
echo "fuzz: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
