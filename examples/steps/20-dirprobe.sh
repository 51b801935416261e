#!/usr/bin/env bash
# dirprobe: scans a copy of the sample tree (examples/data/tree) into scan
# records, once with every file and once for *.md and *.c only with BLAKE2b
# hashes; then changes the copy and re-checks the first scan's records in
# diff mode, which reports exactly the files that were modified or removed.
set -euo pipefail
out="$DEMO_OUT/dirprobe"
rm -rf "$out"
mkdir -p "$out"
cp -r examples/data/tree "$out/tree"
export QOV_INPUT="$out"
item='{"t":"d","id":"scan-1","src":"demo","v":{"path":"$input/tree","job":"nightly"}}'

# One line per record: kind, path below the root, size and hash.
summary() {
  python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)["v"]
    name = r["directory"] + r["filename"] + ("." + r["ext"] if r["ext"] else "")
    extra = "  action=" + r["action"] if "action" in r else ""
    kind, size, digest = r["kind"], r["size"], r["hash"] or "null"
    print(f"  {kind:4} {name:18} {size:3} bytes  hash={digest}{extra}")'
}

echo "--- full scan (hidden .cache skipped), records name the tree as \$input/tree/"
echo "$item" | "$BIN/dirprobe" '{"passthrough_input":true}' >"$out/scan.ndjson" 2>"$out/scan.err"
summary <"$out/scan.ndjson"
echo "first record:"
head -1 "$out/scan.ndjson" | sed 's/^/  /'

echo "--- *.md and *.c only, directories too, BLAKE2b"
echo "$item" | "$BIN/dirprobe" '{"include":"*.md;*.c;src","return":"both","hash":"blake2b"}' 2>/dev/null | summary

echo "--- change the copy: grow notes.txt, delete util.h, add new.txt"
echo "- and test it" >>"$out/tree/docs/notes.txt"
rm "$out/tree/src/util.h"
echo "new" >"$out/tree/new.txt"

echo "--- diff mode over the first scan's records"
"$BIN/dirprobe" '{"mode":"diff","passthrough_input":true}' <"$out/scan.ndjson" >"$out/diff.ndjson" 2>"$out/diff.err"
summary <"$out/diff.ndjson"
echo "records checked: $(wc -l <"$out/scan.ndjson"), reported: $(wc -l <"$out/diff.ndjson")"
