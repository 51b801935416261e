#!/usr/bin/env bash
# Times ingest on generated files against jq (NDJSON) and mlr (CSV) in the
# same run, and against the floor of two write calls per row; prints the
# ratios. Output goes to /dev/null; each figure is the best of RUNS runs.
#   ROWS=500000 RUNS=5 BUILD_DIR=build-bench bash bench/ingest/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
ensure_packages jq miller bc

ROWS="${ROWS:-500000}"
RUNS="${RUNS:-5}"
BUILD_DIR="${BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BENCH=ON -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j4 --target ingest ingest_write_floor >/dev/null
case "$BUILD_DIR" in
  /*) BUILD_PATH="$BUILD_DIR" ;;
  *) BUILD_PATH="$PWD/$BUILD_DIR" ;;
esac
BIN="$BUILD_PATH/bin"

DATA="$BUILD_PATH/bench-data/n$ROWS"
python3 bench/gen_data.py --out "$DATA" --items "$ROWS" ndjson-tidy csv-tidy

# The least wall time of RUNS runs of the command, in seconds.
best_of() {
  local best="" start end t
  for _ in $(seq "$RUNS"); do
    start=$(date +%s%N)
    # A contender that fails would time nothing: stop instead.
    "$@" >/dev/null 2>/dev/null || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf '%.3f' "$(echo "$best / 1000000000" | bc -l)"
}

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

run_ingest() {  # settings file
  printf '{"t":"d","v":{"path":"%s"}}\n' "$2" | "$BIN/ingest" "$1"
}

floor=$(best_of "$BIN/ingest_write_floor" "$ROWS")

nd="$DATA/ndjson-tidy"
ingest_nd=$(best_of run_ingest '{}' "$nd")
jq_nd=$(best_of jq -c . "$nd")
echo "NDJSON, $ROWS records, $(du -h "$nd" | cut -f1):"
echo "  ingest              ${ingest_nd} s"
echo "  jq -c .             ${jq_nd} s"
echo "  ingest / jq         $(ratio "$ingest_nd" "$jq_nd")   (target at most 0.25)"
echo "  two writes per row  ${floor} s"
echo "  ingest / floor      $(ratio "$ingest_nd" "$floor")"

csv="$DATA/csv-tidy"
ingest_csv=$(best_of run_ingest '{"format":"csv"}' "$csv")
mlr_csv=$(best_of mlr --icsv --ojsonl cat "$csv")
echo "CSV, $ROWS records, $(du -h "$csv" | cut -f1):"
echo "  ingest              ${ingest_csv} s"
echo "  mlr --icsv --ojsonl ${mlr_csv} s"
echo "  ingest / mlr        $(ratio "$ingest_csv" "$mlr_csv")   (target at most 0.5)"
echo "  ingest / floor      $(ratio "$ingest_csv" "$floor")"
