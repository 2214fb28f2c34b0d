#!/usr/bin/env bash
# Select All + Copy of a full log, beside a plain text edit holding the same lines (the
# log's copy before it offered plain text alone), in this same run.
#   bash bench/log_copy_bench.sh [build dir] [lines]
set -euo pipefail
build=${1:-build}
lines=${2:-100000}
bin="$build/bench/log_copy_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target log_copy_bench)"; exit 1; }
QT_QPA_PLATFORM=offscreen "$bin" "$lines"
