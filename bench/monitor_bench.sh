#!/usr/bin/env bash
# quorlan-monitor in a network namespace of its own (needs root), each figure beside its
# baseline in the same run:
#  1. a pass with `quorlan-monitor --once` over 1,000 and over 10,000 answering hosts
#     127.0.x.y (Sites at Once min(N, 1024), 2 echoes, PingTimeout 1 s, delays 0),
#     against `fping -q -c 2 -p 1000 -i 1` over the same list;
#  2. peak memory of quorlan-monitor at 10,000 sites after its pass, against the window
#     program (offscreen) over the same list once every site has two echoes in its history.
# Usage: bench/monitor_bench.sh [build folder]   (default: build-bench, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "monitor_bench.sh needs root to create a network namespace" >&2
  exit 1
fi
for tool in ip fping; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps.sh)" >&2; exit 1; }
done

build=${1:-build-bench}
if [ ! -x "$build/bench/monitor_bench" ] || [ ! -x "$build/quorlan-monitor" ] || [ ! -x "$build/quorlan" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target monitor_bench quorlan-monitor quorlan -j8 >/dev/null
fi
bench=$(realpath "$build/bench/monitor_bench")
monitor=$(realpath "$build/quorlan-monitor")
window=$(realpath "$build/quorlan")

ns="quorlan-monitor-$$"
work=$(mktemp -d)
ip netns add "$ns"
trap 'ip netns delete "$ns"; rm -rf "$work"' EXIT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up

# host i is 127.0.(1 + i / 250).(1 + i % 250), as in lanes_bench.
make_list() {  # N folder
  local n=$1 dir=$2 lanes=$(( $1 < 1024 ? $1 : 1024 ))
  mkdir -p "$dir"
  for i in $(seq 0 $((n - 1))); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))"; done >"$dir/hosts"
  awk '{ printf "%s\tHost %d\r\n", $1, NR }' "$dir/hosts" >"$dir/sites.dat"
  printf '[Ping]\r\nPing1=1\r\nPing2=2\r\nPing3=0\r\nPing4=0\r\nSitesAtOnce=%d\r\n[DatFile]\r\nDatFile=%s\r\n' \
    "$lanes" "$dir/sites.dat" >"$dir/trov.ini"
}

for n in 1000 10000; do
  dir="$work/$n"
  make_list "$n" "$dir"
  echo "== 1. pass over $n answering hosts (baseline: fping -q -c 2 -p 1000 -i 1)"
  start=$(date +%s.%N)
  in_ns fping -q -c 2 -p 1000 -i 1 -f "$dir/hosts" 2>/dev/null || true
  fping_ms=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", ($2 - $1) * 1000 }')
  ours=$(in_ns "$bench" once "$monitor" "$dir")
  ours_ms=$(echo "$ours" | sed -n 's/^pass_ms \([0-9.]*\).*/\1/p')
  echo "   fping: ${fping_ms} ms; quorlan-monitor --once: $ours"
  echo "   ratio $(awk -v a="$ours_ms" -v b="$fping_ms" 'BEGIN { printf "%.2f", a / b }')" \
       "(target <= 1.0; $((2 * n)) echoes at the pacer's 1,000/s take $((2 * n)) ms at least)"
  [ "$n" -eq 10000 ] && monitor_line=$ours
done

echo "== 2. peak memory at 10,000 sites after a pass (baseline: the window program, offscreen)"
window_line=$(in_ns "$bench" window "$window" "$work/10000" 10000)
a=$(echo "$monitor_line" | sed -n 's/.*peak_rss_kib \([0-9]*\).*/\1/p')
b=$(echo "$window_line" | sed -n 's/.*peak_rss_kib \([0-9]*\).*/\1/p')
echo "   quorlan-monitor: $monitor_line"
echo "   window:          $window_line"
echo "   ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }') (target <= 0.5)"
