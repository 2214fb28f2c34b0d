#!/usr/bin/env bash
# A month's report of 10,000 sites from a history filled as if each were pinged every 10 s
# (its hourly rollups, which a month's report reads): `quorlan-monitor report` to HTML and to
# CSV, wall time and peak memory, against one sqlite3 query over the same file giving each
# site's echoes, loss, round trip and downtime, in the same run. Best of 3 each.
#   bash bench/report_bench.sh [build dir] [sites]
set -euo pipefail
build=${1:-build}
sites=${2:-10000}
for bin in "$build/bench/report_fill" "$build/quorlan-monitor"; do
  [ -x "$bin" ] || { echo "build $bin first (cmake -DQUORLAN_BENCH=ON, cmake --build $build)"; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: bash scripts/install-deps.sh"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC0
from=1796083200000   # 2026-12-01T00:00:00Z
to=1798761600000     # 2027-01-01T00:00:00Z
"$build/bench/report_fill" "$work/history.sqlite" "$sites" "$from" "$to"

best() {  # "MS KB": best wall time in ms of three runs of "$@" and its peak memory
  local best_ms="" best_kb=""
  for _ in 1 2 3; do
    local start end ms kb
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" "$@" > "$work/out"
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    kb=$(cat "$work/rss")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; best_kb=$kb; fi
  done
  echo "$best_ms $best_kb"
}

query="WITH ends AS (
    SELECT site, at, new_status, LEAD(at) OVER (PARTITION BY site ORDER BY id) AS next_at FROM changes),
  down AS (SELECT site, SUM(MIN(COALESCE(next_at, $to), $to) - MAX(at, $from)) AS ms FROM ends
    WHERE new_status = 'DOWN' AND at < $to AND COALESCE(next_at, $to) > $from GROUP BY site),
  echoes AS (SELECT site, SUM(replies) AS replies, SUM(lost) AS lost, SUM(rtt_sum) AS rtt FROM hours
    WHERE hour >= $from / 3600000 AND hour < $to / 3600000 GROUP BY site)
  SELECT sites.address, sites.location, 100.0 * (1 - COALESCE(down.ms, 0) / ($to - $from + 0.0)),
    COALESCE(down.ms, 0) / 60000.0, 100.0 * echoes.lost / (echoes.replies + echoes.lost), echoes.rtt / 1000.0 / echoes.replies
  FROM sites LEFT JOIN echoes ON echoes.site = sites.id LEFT JOIN down ON down.site = sites.id ORDER BY sites.id"
read -r sql_ms sql_kb < <(best sqlite3 -csv "$work/history.sqlite" "$query")
sql_rows=$(wc -l < "$work/out")
read -r html_ms html_kb < <(best "$build/quorlan-monitor" report --history "$work/history.sqlite" --month 2026-12)
html_bytes=$(wc -c < "$work/out")
read -r csv_ms csv_kb < <(best "$build/quorlan-monitor" report --history "$work/history.sqlite" --month 2026-12 --format csv)
csv_rows=$(grep -c '^site,' "$work/out")
echo "sqlite3, one query: $sql_rows sites in $sql_ms ms, peak $((sql_kb / 1024)) MB"
echo "quorlan-monitor report, HTML: $html_bytes bytes in $html_ms ms, peak $((html_kb / 1024)) MB"
echo "quorlan-monitor report, CSV: $csv_rows sites in $csv_ms ms, peak $((csv_kb / 1024)) MB"
awk -v h="$html_ms" -v c="$csv_ms" -v b="$sql_ms" \
  'BEGIN { printf "ratios: HTML %.2f, CSV %.2f (targets <= 1.5; <= 2000 ms and <= 200 MB each)\n", h / b, c / b }'
