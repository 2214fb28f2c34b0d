#!/usr/bin/env bash
# Echo service benchmarks in a network namespace of their own (needs root):
#  a. responsiveness: the longest gap of a 1 ms timer while an exchange waits 2 s on a
#     host that drops our echoes (127.0.0.3, silenced with nftables);
#  b. cost: 10,000 back-to-back exchanges with 127.0.0.1, median gap against the
#     inter-packet gap of `ping -f -c 10000 127.0.0.1` run just before, on a raw socket
#     and again on a datagram socket.
# Usage: bench/echo_bench.sh [build folder]   (default: build-bench, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "echo_bench.sh needs root to create a network namespace" >&2
  exit 1
fi
for tool in ip nft ping; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps.sh)" >&2; exit 1; }
done

build=${1:-build-bench}
if [ ! -x "$build/bench/echo_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target echo_bench -j"$(nproc)" >/dev/null
fi
bench=$(realpath "$build/bench/echo_bench")

ns="quorlan-bench-$$"
ip netns add "$ns"
trap 'ip netns delete "$ns"' EXIT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
in_ns nft add table inet t
in_ns nft add chain inet t in '{ type filter hook input priority 0; }'
in_ns nft add rule inet t in ip daddr 127.0.0.3 icmp type echo-request drop

echo "== a. responsiveness while waiting on a silent host (baseline: the idle loop)"
in_ns "$bench" responsiveness 127.0.0.3 2000

count=10000
run_ping() {
  # "rtt min/avg/max/mdev = .../... ms, ipg/ewma 0.006/0.004 ms": ipg is the mean gap.
  summary=$(in_ns ping -f -c "$count" 127.0.0.1 | tail -n 1)
  echo "   ping -f -c $count 127.0.0.1: $summary"
  gap=$(echo "$summary" | sed -n 's|.*ipg/ewma \([0-9.]*\)/.*|\1|p' | awk '{ printf "%.3f", $1 * 1000 }')
  [ -n "$gap" ] || { echo "cannot read ping's inter-packet gap" >&2; exit 1; }
}

echo "== b. exchange cost, $count exchanges with 127.0.0.1 (baseline: ping -f)"
run_ping
in_ns "$bench" cost 127.0.0.1 "$count" ping-f "$gap"

echo "   again with ping sockets allowed in the namespace"
in_ns sysctl -qw net.ipv4.ping_group_range="0 2147483647"
run_ping
in_ns "$bench" cost 127.0.0.1 "$count" ping-f "$gap"
