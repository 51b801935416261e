#!/usr/bin/env bash
# Builds and runs one of ingest's fuzz targets alone (see fuzz/run_all.sh).
#   bash fuzz/ingest/run.sh csv|ndjson [libFuzzer arguments...]
#   FUZZ_SECONDS=60     how long to run (default 60)
#   BUILD_DIR=dir       where to build (default build-fuzz)
# New inputs, failing inputs and logs collect in fuzz-out/ingest_<csv|ndjson>_fuzz/.
set -euo pipefail
target="${1:?csv or ndjson}"
shift
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" exec bash "$(dirname "$0")/../run_all.sh" "ingest_${target}_fuzz" -- "$@"
