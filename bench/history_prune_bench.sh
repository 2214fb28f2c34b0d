#!/usr/bin/env bash
# A prune of 5,000,000 echoes (200 sites, 25,000 s each): the loop's longest stall and
# another connection's longest write meanwhile, against one DELETE of the same rows.
#   bash bench/history_prune_bench.sh [build dir] [sites] [seconds]
set -euo pipefail
build=${1:-build}
bin="$build/bench/history_prune_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target history_prune_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" "$work" "${2:-200}" "${3:-25000}"
