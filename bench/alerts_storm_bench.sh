#!/usr/bin/env bash
# 10,000 sites going DOWN at once in the window with desktop notifications and the alert
# sound on, beside the same storm with alerts off, in one run: the window's longest stall.
#   bash bench/alerts_storm_bench.sh [build dir] [sites] [rounds]
set -euo pipefail
build=${1:-build}
bin="$build/bench/alerts_storm_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target alerts_storm_bench)"; exit 1; }
"$bin" "${2:-10000}" "${3:-2}"
