#!/usr/bin/env bash
# Times loading a 100,000-line DAT file into the grid model against `sort -f` of the same
# file, best of five runs each, and prints the ratio. Usage: bench/dat_load.sh <build dir>
set -euo pipefail
build=${1:-build}
lines=100000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/dat_gen" "$work/sites.dat" "$lines"

best_ms() {
    local best=""
    for _ in 1 2 3 4 5; do
        local start end ms
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000 ))
        if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
    done
    echo "$best"
}

load_us=$(best_ms "$build/bench/dat_load_bench" "$work/sites.dat")
sort_us=$(LC_ALL=C best_ms sort -f "$work/sites.dat")
echo "rows loaded: $("$build/bench/dat_load_bench" "$work/sites.dat")"
printf 'dat_load (%d lines): %d us; baseline sort -f: %d us; ratio %.2f\n' \
    "$lines" "$load_us" "$sort_us" "$(awk -v a="$load_us" -v b="$sort_us" 'BEGIN { print a / b }')"
