#!/usr/bin/env bash
# The cap at a high rate: 10,000 sites at 5,000 echoes a second for 5 minutes with
# MaxMegabytes=8, the largest size of the file with its -wal every 5 s against the cap.
#   bash bench/history_rate_bench.sh [build dir] [sites] [rate] [seconds] [megabytes]
set -euo pipefail
build=${1:-build-bench}
bin="$build/bench/history_rate_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target history_rate_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" "$work" "${2:-10000}" "${3:-5000}" "${4:-300}" "${5:-8}"
