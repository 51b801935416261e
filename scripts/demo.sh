#!/usr/bin/env bash
# Builds the tools and runs the demonstration pipeline on the sample data in
# examples/. Each step lives in examples/steps/ and runs in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)"

export BIN="$PWD/build-demo/bin"
export DEMO_OUT="${DEMO_OUT:-$PWD/build-demo/out}"
rm -rf "$DEMO_OUT"
mkdir -p "$DEMO_OUT"
shopt -s nullglob
steps=(examples/steps/*.sh)
if [ ${#steps[@]} -eq 0 ]; then
  echo "Built the toolkit; no demonstration steps yet."
fi
for step in "${steps[@]}"; do
  echo "=== $(basename "$step" .sh)"
  bash "$step"
done
