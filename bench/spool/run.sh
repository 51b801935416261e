#!/usr/bin/env bash
# Builds and runs spool's benchmark: 1,000,000 envelopes of ~100-byte rows
# over 4 files, against jq writing the same rows to one file, and against
# the floor of one input-record write call per item.
#   bash bench/spool/run.sh [--items N] [--rounds R] [--stderr null|pipe]
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
ensure_packages
if ! command -v jq >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y jq
  else
    echo "The benchmark compares against jq: sudo apt-get install -y jq" >&2
    exit 1
  fi
fi
BUILD_DIR="${BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_TESTS=OFF -DTOOLKIT_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j4 --target spool_bench
"$BUILD_DIR/bin/spool_bench" "$@"
