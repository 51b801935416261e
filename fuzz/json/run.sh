#!/usr/bin/env bash
# Builds and runs the JSON fuzz target alone (see fuzz/run_all.sh).
#   FUZZ_SECONDS=60     how long to run (default 60)
#   BUILD_DIR=dir       where to build (default build-fuzz)
#   further arguments go to libFuzzer (e.g. -jobs=2 -workers=2)
# New inputs, failing inputs and logs collect in fuzz-out/json_fuzz/.
set -euo pipefail
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" exec bash "$(dirname "$0")/../run_all.sh" json_fuzz -- "$@"
