#!/usr/bin/env bash
# ingest: reads the sample NDJSON, text and CSV files into row records, one
# run per format (settings belong to the process). The files are named
# through the input directory's token; rows go to $DEMO_OUT/ingest/.
set -euo pipefail
export QOV_INPUT="$PWD/examples/data"
out="$DEMO_OUT/ingest"
mkdir -p "$out"

read_file() {  # settings, file name, output name
  printf '{"t":"d","id":"%s","src":"demo","v":{"path":"$input/%s"}}\n' "$2" "$2" |
    "$BIN/ingest" "$1" >"$out/$3.ndjson" 2>"$out/$3.err"
  echo "--- $2 with settings $1: standard output"
  cat "$out/$3.ndjson"
  echo "--- its error records"
  grep '"type":"error"' "$out/$3.err" || echo "(none)"
}

read_file '{}' people.ndjson people
read_file '{"format":"lines","skip":1}' notes.txt notes
read_file '{"format":"csv","passthrough_input":true}' cities.csv cities
