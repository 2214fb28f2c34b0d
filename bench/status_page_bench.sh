#!/usr/bin/env bash
# The status page of quorlan-monitor at 10,000 sites, 1,000 of them silenced by nftables,
# in a network namespace of its own (needs root): 300 requests of GET / and of
# GET /status.json, 10 a second, against GET /metrics of the same monitor in the same run.
# Also the pass time of the monitor while the page is asked for, against a pass without.
#   bash bench/status_page_bench.sh [build dir] [sites] [silenced]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "status_page_bench.sh needs root for a network namespace" >&2; exit 1; }
build=${1:-build}
sites=${2:-10000}
silenced=${3:-1000}
monitor=$(realpath "$build/quorlan-monitor")
[ -x "$monitor" ] || { echo "build $monitor first" >&2; exit 1; }
ns="quorlan-status-$$"
work=$(mktemp -d)
ip netns add "$ns"
trap 'kill "${pid:-}" 2>/dev/null || true; ip netns delete "$ns"; rm -rf "$work"' EXIT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
for i in $(seq 0 $((sites - 1))); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))	Host $i"; done >"$work/sites.dat"
# the last `silenced` hosts answer nothing
first_silent=$((sites - silenced))
in_ns nft add table inet bench
in_ns nft add chain inet bench in '{ type filter hook input priority 0; }'
for i in $(seq "$first_silent" $((sites - 1))); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))"; done |
  paste -sd, >"$work/silent"
in_ns nft add rule inet bench in ip daddr "{ $(cat "$work/silent") }" icmp type echo-request drop
port=9199
printf '[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=0\r\nPing4=0\r\nSitesAtOnce=1024\r\nEchoesPerSecond=10000\r\n[DatFile]\r\nDatFile=%s\r\n[Metrics]\r\nListen=127.0.0.1:%d\r\n' \
  "$work/sites.dat" "$port" >"$work/trov.ini"
in_ns "$monitor" --config "$work/trov.ini" --history "$work/history.sqlite" >/dev/null 2>"$work/err" &
pid=$!
# Until the page has every silenced host DOWN.
for _ in $(seq 120); do
  down=$(in_ns curl -s "http://127.0.0.1:$port/status.json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["down"])' 2>/dev/null || echo 0)
  [ "$down" -ge "$silenced" ] && break
  sleep 1
done
echo "monitor up: $down of $sites sites DOWN on the page"

times() {  # PATH: 300 requests, 10 a second; prints "median max" in ms
  for _ in $(seq 300); do
    in_ns curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port$1"
    sleep 0.1
  done | sort -n | awk '{ a[NR] = $1 * 1000 } END { printf "%.1f %.1f\n", a[int((NR + 1) / 2)], a[NR] }'
}
pass() { in_ns curl -s "http://127.0.0.1:$port/metrics" | sed -n 's/^quorlan_pass_duration_seconds \(.*\)/\1/p'; }
read -r metrics_med metrics_max < <(times /metrics)
pass_quiet=$(pass)
read -r page_med page_max < <(times /)
pass_asked=$(pass)
read -r json_med json_max < <(times /status.json)
bytes=$(in_ns curl -s "http://127.0.0.1:$port/" | wc -c)
echo "GET /metrics (baseline): median $metrics_med ms, longest $metrics_max ms"
echo "GET /: median $page_med ms, longest $page_max ms ($bytes bytes; target <= 250 ms)"
echo "GET /status.json: median $json_med ms, longest $json_max ms"
awk -v p="$page_med" -v m="$metrics_med" 'BEGIN { printf "ratio of medians, page to metrics: %.2f\n", p / m }'
echo "last pass: ${pass_quiet} s before the page was asked for, ${pass_asked} s while it was asked 10 times a second"
