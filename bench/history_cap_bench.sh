#!/usr/bin/env bash
# The size under the cap: 200 sites at one echo a second for a simulated day with
# MaxMegabytes=64, against the same day without a cap.
#   bash bench/history_cap_bench.sh [build dir] [sites] [hours] [megabytes]
set -euo pipefail
build=${1:-build}
bin="$build/bench/history_cap_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target history_cap_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" "$work" "${2:-200}" "${3:-24}" "${4:-64}"
