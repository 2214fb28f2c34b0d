#!/usr/bin/env bash
# Export of 1,000,000 stored echoes over 1,000 sites to CSV by `quorlan-monitor export`,
# against `sqlite3 -csv` of the same rows (the same columns, joined to their sites, in
# the same order) from the same file in the same run. Best of 3 each, written to files.
#   bash bench/export_bench.sh [build dir] [samples] [sites]
set -euo pipefail
build=${1:-build}
samples=${2:-1000000}
sites=${3:-1000}
for bin in "$build/bench/export_fill" "$build/quorlan-monitor"; do
  [ -x "$bin" ] || { echo "build $bin first (cmake --build $build)"; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: bash scripts/install-deps.sh"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/export_fill" "$work/history.sqlite" "$samples" "$sites"

best() {  # best wall time in ms of three runs of "$@", output to $work/out
  local best_ms=""
  for _ in 1 2 3; do
    local start end ms
    start=$(date +%s%N)
    "$@" > "$work/out"
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
  done
  echo "$best_ms"
}

query="SELECT e.at, sites.address, sites.location, e.rtt, e.ttl, e.address, f.outcome, f.ttl, f.size,
  f.icmp_type, f.icmp_code, f.reporter, f.errno, f.timeout, f.detail
  FROM sites JOIN echoes e ON e.site = sites.id LEFT JOIN failures f ON f.site = e.site AND f.at = e.at
  ORDER BY sites.id, e.at"
baseline_ms=$(best sqlite3 -csv "$work/history.sqlite" "$query")
baseline_rows=$(wc -l < "$work/out")
export_ms=$(best "$build/quorlan-monitor" export --history "$work/history.sqlite")
export_rows=$(( $(wc -l < "$work/out") - 1 ))
export_bytes=$(wc -c < "$work/out")
echo "quorlan-monitor export: $export_rows rows, $export_bytes bytes of CSV in $export_ms ms"
echo "sqlite3 -csv of the same rows: $baseline_rows rows in $baseline_ms ms"
awk -v a="$export_ms" -v b="$baseline_ms" 'BEGIN { printf "ratio %.2f (target <= 1.5)\n", a / b }'
