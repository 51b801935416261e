#!/usr/bin/env bash
# Peak memory (RSS, /usr/bin/time -f %M) of ingest and spool against the
# size of one huge input line, for several shapes of line (gen_lines.py),
# beside jq's peak on the same line when jq is installed.
#   ingest text:  the line as an NDJSON row (the transcoder's path)
#   ingest value: the same line with an escaped string first, which sends
#                 it through the Value path
#   spool:        the line as the row of one envelope (read as compact text
#                 when it transcodes, else as a Value)
# Usage: BUILD_DIR=build-bench bash bench/memory/run.sh
#        BIN_DIR=other/build/bin bash bench/memory/run.sh   (no build, e.g. an older build)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
ensure_packages time bc
# jq is only a point of comparison: installed here when possible, never needed.
if ! command -v jq >/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y jq >/dev/null || true
fi

if [ -z "${BIN_DIR:-}" ]; then
  BUILD_DIR="${BUILD_DIR:-build-bench}"
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BENCH=ON -DTOOLKIT_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j4 --target ingest spool >/dev/null
  BIN_DIR="$BUILD_DIR/bin"
fi
BIN_DIR="$(cd "$BIN_DIR" && pwd)"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
shapes=$(python3 bench/memory/gen_lines.py "$WORK")

# Peak RSS in KiB of the command with the file $1 on its standard input;
# its output is discarded.
peak_kib() {
  local input=$1
  shift
  /usr/bin/time -f %M -o "$WORK/time" "$@" <"$input" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  tail -n 1 "$WORK/time"
}
# KiB and its ratio to the line's bytes: "  12.3 MB   4.56x".
show() { printf '%7.1f MB %6.2fx' "$(echo "$1 / 1024" | bc -l)" "$(echo "$1 * 1024 / $2" | bc -l)"; }

printf '%-16s %10s   %-18s  %-18s  %-18s  %-18s\n' shape "line bytes" "ingest text" "ingest value" spool jq
for shape in $shapes; do
  line="$WORK/$shape.json"
  bytes=$(($(stat -c %s "$line") - 1))  # without its line feed
  # An escaped string first: the transcoder leaves such a line to the reader.
  { printf '["\\t",'; tail -c +2 "$line"; } >"$WORK/value.json"
  printf '{"t":"d","v":{"path":"%s"}}\n' "$line" >"$WORK/item-text"
  printf '{"t":"d","v":{"path":"%s"}}\n' "$WORK/value.json" >"$WORK/item-value"
  { printf '{"t":"d","v":{"file":"%s","row":' "$WORK/out.ndjson"; head -c "$bytes" "$line"; printf '}}\n'; } >"$WORK/envelope"

  text_kib=$(peak_kib "$WORK/item-text" "$BIN_DIR/ingest" '{}')
  value_kib=$(peak_kib "$WORK/item-value" "$BIN_DIR/ingest" '{}')
  spool_kib=$(peak_kib "$WORK/envelope" "$BIN_DIR/spool" '{"write_mode":"truncate"}')
  jq_col="(jq not installed)"
  if command -v jq >/dev/null; then jq_col=$(show "$(peak_kib "$line" jq -c .)" "$bytes"); fi
  printf '%-16s %10d  %s  %s  %s  %s\n' "$shape" "$bytes" "$(show "$text_kib" "$bytes")" \
    "$(show "$value_kib" "$bytes")" "$(show "$spool_kib" "$bytes")" "$jq_col"
done
