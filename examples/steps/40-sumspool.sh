#!/usr/bin/env bash
# sumspool: writes each row once per file. A batch of page views with
# repeats goes into one NDJSON file below $output; a second run on the same
# batch plus one new view (a restart) finds the repeats in the hash index
# beside the file and writes only the new row. Then one row per user with
# hash_field: rows that differ outside "user" count as repeats.
set -euo pipefail
out="$DEMO_OUT/sumspool"
mkdir -p "$out"

views() {
  printf '%s\n' \
    '{"t":"d","id":"v1","src":"demo","v":{"file":"$output/views.ndjson","row":{"user":"ann","page":"/home"}}}' \
    '{"t":"d","id":"v2","src":"demo","v":{"file":"$output/views.ndjson","row":{"user":"bob","page":"/home"}}}' \
    '{"t":"d","id":"v3","src":"demo","v":{"file":"$output/views.ndjson","row":{"user":"ann","page":"/home"}}}' \
    '{"t":"d","id":"v4","src":"demo","v":{"file":"$output/views.ndjson","row":{"user":"ann","page":"/docs"}}}' \
    '{"t":"d","id":"v5","src":"demo","v":{"file":"$output/views.ndjson","row":{"user":"bob","page":"/home"}}}'
}
stats() { grep '"level":"info"' "$1" | sed 's/^/  /'; }

echo "--- first run: five views, two of them repeats"
views | QOV_OUTPUT="$out" "$BIN/sumspool" '{}' >/dev/null 2>"$out/first.err"
sed 's/^/  /' "$out/views.ndjson"
stats "$out/first.err"

echo "--- restart on the same views plus a new one: only the new row is written"
{ views; echo '{"t":"d","id":"v6","src":"demo","v":{"file":"$output/views.ndjson","row":{"user":"cy","page":"/docs"}}}'; } |
  QOV_OUTPUT="$out" "$BIN/sumspool" '{}' >/dev/null 2>"$out/second.err"
sed 's/^/  /' "$out/views.ndjson"
stats "$out/second.err"
echo "views.ndjson.hashidx: $(wc -c <"$out/views.ndjson.hashidx") bytes, header:"
od -A d -t x1 -N 22 "$out/views.ndjson.hashidx" | sed 's/^/  /'

echo "--- one row per user (hash_field \"user\", BLAKE2b-8)"
views | sed 's#\$output/views.ndjson#$output/users.ndjson#' |
  QOV_OUTPUT="$out" "$BIN/sumspool" '{"hash_field":"user","hash":"blake2b"}' >/dev/null 2>"$out/users.err"
sed 's/^/  /' "$out/users.ndjson"
stats "$out/users.err"
