#!/usr/bin/env bash
# Peak memory with 1,000 sites and 24 h of stored history (a sample per site every 30 s),
# against the same run with history off.
#   bash bench/history_memory_bench.sh [build dir] [sites] [seconds between samples]
set -euo pipefail
build=${1:-build}
sites=${2:-1000}
every=${3:-30}
bin="$build/bench/history_memory_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target history_memory_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" generate "$work/history.sqlite" "$sites" 24 "$every"
echo "file: $(du -m "$work/history.sqlite" | cut -f1) MiB"
off=$("$bin" off "$work/history.sqlite" "$sites" | sed 's/.*peak_rss_kb=//')
on=$("$bin" on "$work/history.sqlite" "$sites" | sed 's/.*peak_rss_kb=//')
echo "history off: peak memory $((off / 1024)) MiB"
echo "history on:  peak memory $((on / 1024)) MiB"
awk -v on="$on" -v off="$off" 'BEGIN{printf "difference on-off: %+.1f MiB, ratio on/off %.2f\n", (on-off)/1024, on/off}'
