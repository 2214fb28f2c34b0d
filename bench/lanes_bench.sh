#!/usr/bin/env bash
# Lanes benchmarks in a network namespace of their own (needs root), each beside its
# baseline:
#  1. pass time: 1,000 answering hosts 127.0.x.y, Sites at Once 1,000, 2 packets,
#     InterPacketDelay 0, against `fping -c 2 -p 1000 -i 1` over the same list; then the
#     same over 1,000 IPv6 hosts 2001:db8::1 onwards on lo, against `fping -6`;
#  2. detection: 10,000 hosts, Sites at Once 1,024, one silenced at a random moment: the
#     time to its DOWN line against one pass + 2 x PingTimeout;
#  3. window stall: 10,000 hosts all silenced by one nft rule: the longest gap between
#     1 ms timer ticks until all are DOWN, against the idle loop; in the list's order and
#     with the view sorted by Status;
#  4. memory: peak resident memory at 10,000 sites against 1,000 sites, after one pass.
# Usage: bench/lanes_bench.sh [build folder]   (default: build-bench, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "lanes_bench.sh needs root to create a network namespace" >&2
  exit 1
fi
for tool in ip nft fping; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps.sh)" >&2; exit 1; }
done

build=${1:-build-bench}
if [ ! -x "$build/bench/lanes_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target lanes_bench -j"$(nproc)" >/dev/null
fi
bench=$(realpath "$build/bench/lanes_bench")
export QT_QPA_PLATFORM=offscreen

ns="quorlan-lanes-$$"
hosts=$(mktemp)
hosts6=$(mktemp)
ip netns add "$ns"
trap 'ip netns delete "$ns"; rm -f "$hosts" "$hosts6"' EXIT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
in_ns nft add table inet t
in_ns nft add chain inet t in '{ type filter hook input priority 0; }'
reset_rules() { in_ns nft flush chain inet t in; }

# The same addresses as lanes_bench: host i is 127.0.(1 + i / 250).(1 + i % 250).
for i in $(seq 0 999); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))"; done >"$hosts"

# One pass of ours against fping over the same hosts file, both timed in this run; fping's
# CPU (user + system) beside ours. Sets `ratio`.
pass_against_fping() {
  local mode=$1 list=$2; shift 2
  local start fping_ms fping_cpu ours ours_ms
  start=$(date +%s.%N)
  fping_cpu=$( { TIMEFORMAT='%U %S'; time in_ns fping "$@" -q -c 2 -p 1000 -i 1 -f "$list" >/dev/null 2>&1 || true; } 2>&1 )
  fping_ms=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", ($2 - $1) * 1000 }')
  ours=$(in_ns "$bench" "$mode" 1000 1000)
  ours_ms=$(echo "$ours" | sed -n 's/^pass_ms \([0-9.]*\).*/\1/p')
  echo "   fping $*: ${fping_ms} ms, cpu_ms $(echo "$fping_cpu" | awk '{ printf "%.1f", ($1 + $2) * 1000 }'); quorlan: $ours"
  ratio=$(awk -v a="$ours_ms" -v b="$fping_ms" 'BEGIN { printf "%.2f", a / b }')
}

echo "== 1. pass time, 1,000 hosts, 2 packets each (baseline: fping -c 2 -p 1000 -i 1)"
pass_against_fping pass "$hosts" -4
ratio4=$ratio
echo "   ratio ${ratio4} (target <= 1.0; 2,000 echoes at the default EchoesPerSecond of 1,000 take 2,000 ms at least)"

echo "== 1b. pass time, 1,000 IPv6 hosts 2001:db8::1 onwards, 2 packets each (baseline: fping -6 -c 2 -p 1000 -i 1)"
# The same addresses as lanes_bench pass6, without duplicate address detection.
for i in $(seq 1 1000); do printf '2001:db8::%x\n' "$i"; done >"$hosts6"
sed 's|.*|addr add &/64 dev lo nodad|' "$hosts6" | in_ns ip -6 -batch -
pass_against_fping pass6 "$hosts6" -6
echo "   ratio ${ratio} (target: about IPv4's)"
echo "   ratios: IPv4 ${ratio4}, IPv6 ${ratio}"

echo "== 2. detection, 10,000 hosts, Sites at Once 1,024, PingTimeout 1 s, 2 packets, InterPacketDelay 0, InterSiteDelay 1 s"
reset_rules
in_ns "$bench" detect 10000 1024

echo "== 3. window stall, 10,000 hosts all DOWN by one nft rule (baseline: the idle loop)"
reset_rules
in_ns "$bench" stall 10000 1024
echo "   the same with the view sorted by Status, so that every change moves a row:"
reset_rules
in_ns "$bench" stall-sorted 10000 1024

echo "== 4. memory, Sites at Once 1,024, one pass and 5 s more (baseline: 1,000 sites)"
reset_rules
small=$(in_ns "$bench" memory 1000 1024 5)
large=$(in_ns "$bench" memory 10000 1024 5)
echo "   $small"
echo "   $large"
a=$(echo "$small" | sed -n 's/.*peak_rss_kib \([0-9]*\).*/\1/p')
b=$(echo "$large" | sed -n 's/.*peak_rss_kib \([0-9]*\).*/\1/p')
echo "   per site: $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b - a) / 9000 }') KiB (target <= 2 KiB)"
