#!/usr/bin/env bash
# Start-up time and peak memory of Quorlan with a 10,000-site list, beside a bare Qt window
# with a tab widget, a 10,000-row table and a status bar, run in this same script.
#   bash bench/startup_bench.sh [build dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
sites=10000
bin="$build/bench/startup_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target startup_bench)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The history file and the remembered window go with the rest of the run, not into the
# user's own folders; each start is then a first start.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$build/bench/dat_gen" "$work/sites.dat" "$sites"
printf '[DatFile]\nDatFile=%s\n' "$work/sites.dat" > "$work/trov.ini"

export QT_QPA_PLATFORM=offscreen
# Best of several runs: start-up is short and the first run also warms the disk cache.
best() {
  local mode=$1 arg=$2 ms=999999 kb=0 out m k rows
  for _ in $(seq "$runs"); do
    out=$("$bin" "$mode" "$arg" 2>/dev/null | grep startup_ms)
    rows=$(sed 's/.*rows=\([0-9]*\).*/\1/' <<<"$out")
    [ "$rows" -eq "$sites" ] || { echo "$mode showed $rows rows, not $sites" >&2; exit 1; }
    m=$(sed 's/.*startup_ms=\([0-9.]*\).*/\1/' <<<"$out")
    k=$(sed 's/.*peak_rss_kb=\([0-9]*\).*/\1/' <<<"$out")
    if awk -v a="$m" -v b="$ms" 'BEGIN{exit !(a<b)}'; then ms=$m; fi
    [ "$k" -gt "$kb" ] && kb=$k
  done
  echo "$ms $kb"
}

read -r q_ms q_kb < <(best quorlan "$work")
read -r b_ms b_kb < <(best bare "$sites")
echo "sites: $sites, runs: $runs (best time, largest peak)"
echo "quorlan:     start-up ${q_ms} ms, peak memory $((q_kb / 1024)) MiB"
echo "bare window: start-up ${b_ms} ms, peak memory $((b_kb / 1024)) MiB"
awk -v q="$q_ms" -v b="$b_ms" -v qk="$q_kb" -v bk="$b_kb" \
  'BEGIN{printf "ratio quorlan/bare: start-up %.2f, peak memory %.2f\n", q/b, qk/bk}'
