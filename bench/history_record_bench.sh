#!/usr/bin/env bash
# Recording cost of the history store: 1,000,000 samples over 1,000 sites, against a
# bare sqlite3 insert loop over the same rows, run just before it.
#   bash bench/history_record_bench.sh [build dir] [samples]
set -euo pipefail
build=${1:-build}
samples=${2:-1000000}
bin="$build/bench/history_record_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target history_record_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" "$work" "$samples" 1000
