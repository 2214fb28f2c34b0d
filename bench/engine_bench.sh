#!/usr/bin/env bash
# Echo engine benchmarks in a network namespace of their own (needs root), each beside
# its baseline in the same run:
#  1. accuracy under load: one busy process per core; the engine's round trips of 500
#     echoes to 127.0.0.1 on the window's loop against `ping -i 0.01 -c 500`: median, p99;
#  2. accuracy on a slow link: a veth pair to a namespace whose echo responder
#     (scripts/testnet.sh) answers after 20 ms: the engine's median of 200 echoes against
#     `ping -i 0.05 -c 200` over the same link;
#  3. pass at high rate: 10,000 answering hosts, 2 echoes, EchoesPerSecond 10,000, Sites
#     at Once 1,024, against `fping -q -c 2 -p 1000 -i 0.1` over the same list;
#  4. CPU per echo over that pass (user + system), against fping's over its pass, for the
#     monitor cycle on the window's loop and for `quorlan-monitor --once`;
#  5. the loop's longest stall at 20,000 echoes a second (the gap between 1 ms ticks).
# Usage: bench/engine_bench.sh [build folder]   (default: build-bench, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "engine_bench.sh needs root to create a network namespace" >&2
  exit 1
fi
for tool in ip fping ping /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps.sh)" >&2; exit 1; }
done

build=${1:-build-bench}
if [ ! -x "$build/bench/lanes_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target lanes_bench -j8 >/dev/null
fi
if [ ! -x "$build/tests/slow_echo_responder" ] || [ ! -x "$build/quorlan-monitor" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target slow_echo_responder quorlan-monitor -j8 >/dev/null
fi
monitor=$(realpath "$build/quorlan-monitor")
bench=$(realpath "$build/bench/lanes_bench")
source scripts/testnet.sh
export QT_QPA_PLATFORM=offscreen

ns="quorlan-engine-$$"
hosts=$(mktemp)
pings=$(mktemp)
work=$(mktemp -d)
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  testnet_cleanup
  ip netns delete "$ns" 2>/dev/null || true
  rm -f "$hosts" "$pings"
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up

# The addresses of lanes_bench: host i is 127.0.(1 + i / 250).(1 + i % 250).
for i in $(seq 0 9999); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))"; done >"$hosts"

quantiles() {  # median and p99 of the numbers on stdin
  sort -n | awk '{ v[NR] = $1 } END { printf "median %.1f p99 %.1f", v[int((NR - 1) * 0.5) + 1], v[int((NR - 1) * 0.99) + 1] }'
}

echo "== 1. accuracy under load: 500 echoes to 127.0.0.1, one busy process per core (baseline: ping -i 0.01 -c 500)"
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done
in_ns ping -i 0.01 -c 500 127.0.0.1 | sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' | awk '{ print $1 * 1000 }' >"$pings"
echo "   ping (us): $(quantiles <"$pings") over $(wc -l <"$pings") replies"
echo "   quorlan: $(in_ns "$bench" accuracy 127.0.0.1 500)"
for pid in "${busy[@]}"; do kill "$pid"; done
wait "${busy[@]}" 2>/dev/null || true
busy=()

echo "== 2. accuracy on a slow link: 200 echoes to a responder answering after 20 ms behind a veth pair (baseline: ping -i 0.05 -c 200)"
testnet_slow_link "$ns-mon" "$ns-far" 20 0 "$build/tests/slow_echo_responder"
ip netns exec "$ns-mon" ping -i 0.05 -c 200 10.99.0.2 | sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' | awk '{ print $1 * 1000 }' >"$pings"
ping_median=$(sort -n "$pings" | awk '{ v[NR] = $1 } END { print v[int((NR - 1) * 0.5) + 1] }')
ours=$(ip netns exec "$ns-mon" "$bench" accuracy 10.99.0.2 200)
ours_median=$(echo "$ours" | sed -n 's/.*median_us \([0-9]*\).*/\1/p')
echo "   ping (us): $(quantiles <"$pings") over $(wc -l <"$pings") replies"
echo "   quorlan: $ours"
echo "   medians differ by $(awk -v a="$ours_median" -v b="$ping_median" 'BEGIN { d = a - b; if (d < 0) d = -d; printf "%.1f", d }') us (target <= 200 us)"
testnet_cleanup

echo "== 3./4. pass at 10,000 echoes a second, 10,000 hosts, 2 echoes each (baseline: fping -q -c 2 -p 1000 -i 0.1)"
start=$(date +%s.%N)
fping_cpu=$( { in_ns /usr/bin/time -f "%U %S" fping -q -c 2 -p 1000 -i 0.1 -f "$hosts" 2>&1 >/dev/null || true; } | tail -1)
fping_ms=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", ($2 - $1) * 1000 }')
fping_cpu_ms=$(echo "$fping_cpu" | awk '{ printf "%.1f", ($1 + $2) * 1000 }')
ours=$(in_ns "$bench" pass 10000 1024 10000)
ours_ms=$(echo "$ours" | sed -n 's/^pass_ms \([0-9.]*\).*/\1/p')
ours_cpu_ms=$(echo "$ours" | sed -n 's/.*cpu_ms \([0-9.]*\).*/\1/p')
echo "   fping: ${fping_ms} ms, cpu ${fping_cpu_ms} ms for 20000 echoes ($(awk -v c="$fping_cpu_ms" 'BEGIN { printf "%.1f", c * 1000 / 20000 }') us each)"
echo "   quorlan: $ours"
echo "   pass ratio $(awk -v a="$ours_ms" -v b="$fping_ms" 'BEGIN { printf "%.2f", a / b }') (target <= 1.0); cpu ratio $(awk -v a="$ours_cpu_ms" -v b="$fping_cpu_ms" 'BEGIN { printf "%.2f", a / b }') (target <= 2)"

echo "   quorlan-monitor --once over the same list (EchoesPerSecond 10,000, Sites at Once 1,024, 2 packets, no delays):"
awk '{ printf "%s\tHost %d\r\n", $1, NR }' "$hosts" >"$work/sites.dat"
printf '[Ping]\r\nPing1=2\r\nPing2=2\r\nPing3=0\r\nPing4=0\r\nSitesAtOnce=1024\r\nEchoesPerSecond=10000\r\n[DatFile]\r\nDatFile=%s\r\n' \
  "$work/sites.dat" >"$work/trov.ini"
start=$(date +%s.%N)
mon_err=$( { in_ns /usr/bin/time -f "%U %S" "$monitor" --once --config "$work/trov.ini" --history "$work/history.sqlite" \
             2>&1 >/dev/null || true; } )
mon_cpu=$(echo "$mon_err" | tail -1)
echo "   its summary: $(echo "$mon_err" | grep -v '^Command exited' | head -n -1 | tr '\n' ' ')"
mon_ms=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", ($2 - $1) * 1000 }')
mon_cpu_ms=$(echo "$mon_cpu" | awk '{ printf "%.1f", ($1 + $2) * 1000 }')
echo "   quorlan-monitor: ${mon_ms} ms, cpu ${mon_cpu_ms} ms for about 20000 echoes; cpu ratio against fping" \
     "$(awk -v a="$mon_cpu_ms" -v b="$fping_cpu_ms" 'BEGIN { printf "%.2f", a / b }') (target <= 1.5)"

echo "== 5. the loop's longest stall at 20,000 echoes a second, 10,000 hosts, Sites at Once 1,024, 10 s (baseline: the idle loop)"
in_ns "$bench" rate-stall 10000 1024 20000 10
