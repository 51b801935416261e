#!/usr/bin/env bash
# spool: writes the row of each item into its target file through a pool of
# open files. First one NDJSON file per kind of event (the file named in
# each item, below $output), passing the items on; then the same rows as
# one CSV file. With two files open at most, login.ndjson is evicted and
# reopened on the way; under write_mode truncate only its first open empties it.
set -euo pipefail
out="$DEMO_OUT/spool"
mkdir -p "$out"

events() {
  printf '%s\n' \
    '{"t":"d","id":"e1","src":"demo","v":{"file":"$output/events/login.ndjson","row":{"user":"ann","at":"09:00","ok":true}}}' \
    '{"t":"d","id":"e2","src":"demo","v":{"file":"$output/events/upload.ndjson","row":{"user":"ann","at":"09:05","bytes":5120}}}' \
    '{"t":"d","id":"e3","src":"demo","v":{"file":"$output/events/login.ndjson","row":{"user":"bob","at":"09:07","ok":false}}}' \
    '{"t":"d","id":"e4","src":"demo","v":{"file":"$output/events/logout.ndjson","row":{"user":"ann","at":"09:30"}}}' \
    '{"t":"d","id":"e5","src":"demo","v":{"file":"$output/events/login.ndjson","row":{"user":"cy, jr","at":"10:00","ok":true}}}'
}

echo "--- NDJSON, one file per kind of event, at most two files open"
events | QOV_OUTPUT="$out" "$BIN/spool" '{"max_open":2,"write_mode":"truncate","pass_through":true}' \
  >"$out/passed.ndjson" 2>"$out/spool.err"
for f in "$out"/events/*.ndjson; do
  echo "$(basename "$f"):"
  sed 's/^/  /' "$f"
done
echo "passed on: $(wc -l <"$out/passed.ndjson") envelopes; standard error: $(wc -l <"$out/spool.err") records"

echo "--- CSV of every row (the item's file replaced by one default file)"
events | sed 's/"file":"[^"]*",//' |
  "$BIN/spool" "{\"format\":\"csv\",\"csv_columns\":[\"user\",\"at\",\"ok\"],\"default_file\":\"$out/all.csv\",\"write_mode\":\"truncate\"}" \
  >/dev/null 2>/dev/null
cat "$out/all.csv"
