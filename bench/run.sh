#!/usr/bin/env bash
# Every tool against the floor of its own write calls and against a peer, on
# tidy and on everyday data: builds Release into its own directory, generates
# the data sets (fixed seed), runs tool, floor and peer in alternating rounds
# and prints one table of medians. See bench/run.py for how the floor is
# counted.
#   bash bench/run.sh [--quick] [--only ingest,spool,sumspool,dirprobe]
#                     [--match TEXT] [--items N] [--runs N] [--hash-mb M]
#                     [--sink null|file] [--strace] [--keep]
#   BUILD_DIR=build-bench   where to build; data and outputs in $BUILD_DIR/bench-work
# Installs the peers (jq, miller, mawk, findutils, xxhash, coreutils) and strace
# with apt-get when run as root; a peer still missing shows as n/a.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages

BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in
  /*) BUILD_PATH="$BUILD_DIR" ;;
  *) BUILD_PATH="$PWD/$BUILD_DIR" ;;
esac

# The peers are only compared against: a failed install leaves them n/a.
peers="jq miller mawk findutils xxhash coreutils strace"
missing=""
for pkg in $peers; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
done
if [ -n "$missing" ] && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null 2>&1 ||
    echo "could not install:$missing (their columns show n/a)" >&2
fi

args=()
quick=0
for a in "$@"; do
  if [ "$a" = --quick ]; then quick=1; else args+=("$a"); fi
done
if [ "$quick" = 1 ]; then
  # Options given on the command line come later and so win over these.
  args=(--items 20000 --runs 3 --hash-mb 32 "${args[@]}")
fi

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BENCH=ON -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j4 --target dirprobe ingest spool sumspool bench_floor >/dev/null

exec python3 bench/run.py --bin "$BUILD_PATH/bin" --work "$BUILD_PATH/bench-work" "${args[@]}"
