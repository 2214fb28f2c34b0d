#!/usr/bin/env bash
# Trace benchmark in a chain of network namespaces (needs root): a 5-hop path (mon, four
# routers, target), traced by Quorlan's tracer against `traceroute -I -q 2 -N 30` on the
# same path in the same run, rounds taken in turn. The figure is the time to the verdict:
# from the start of each program to its exit, so both pay for starting up; Quorlan's own
# time from the trace's start to its verdict is shown beside it. Quorlan paces its probes
# at the monitor's rate: the default 1,000 echoes a second, and the highest, 20,000.
# Usage: bench/trace_bench.sh [build folder]   (default: build-bench, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "trace_bench.sh needs root to create network namespaces" >&2
  exit 1
fi
for tool in ip nft ping traceroute; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps.sh)" >&2; exit 1; }
done

build=${1:-build-bench}
if [ ! -x "$build/bench/trace_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target trace_bench -j8 >/dev/null
fi
bench=$(realpath "$build/bench/trace_bench")

source scripts/testnet.sh
prefix="qtb$$"
cleanup() {
  testnet_cleanup
  rm -rf "/etc/netns/$prefix-mon"
}
trap cleanup EXIT
# traceroute names every hop: its lookups go to the namespace's own loopback, where
# nothing answers, rather than to this machine's name server.
mkdir -p "/etc/netns/$prefix-mon"
echo "nameserver 127.0.0.1" >"/etc/netns/$prefix-mon/resolv.conf"
testnet_chain "$prefix" 4
target=10.77.5.2
rounds=21

echo "== a 5-hop path to $target: $rounds rounds of each, in turn"
ip netns exec "$prefix-mon" bash -s "$bench" "$target" "$rounds" <<'ROUNDS' >"/tmp/$prefix.times"
bench=$1 target=$2 rounds=$3
ns_now() { date +%s%N; }
for ((i = 0; i < rounds; i++)); do
  t0=$(ns_now); out=$(traceroute -I -q 2 -N 30 "$target"); t1=$(ns_now)
  last=$(tail -n 1 <<<"$out")
  echo "traceroute $(((t1 - t0) / 1000)) $(awk '{print $1, $2}' <<<"$last")"
  for rate in 1000 20000; do
    t0=$(ns_now); out=$("$bench" "$target" "$rate"); t1=$(ns_now)
    echo "quorlan$rate $(((t1 - t0) / 1000)) $(cut -f2 <<<"$out") $(cut -f1 <<<"$out" | tr ' ' '_')"
  done
done
ROUNDS

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
times() { awk -v k="$1" '$1 == k {print $2}' "/tmp/$prefix.times" | median; }
inner() { awk -v k="$1" '$1 == k {print $3}' "/tmp/$prefix.times" | median; }
traceroute_us=$(times traceroute)
echo "traceroute's last line in every round: $(awk '$1 == "traceroute" {print $3, $4}' "/tmp/$prefix.times" | sort | uniq -c)"
echo "quorlan's verdict in every round: $(awk '$1 ~ /^quorlan/ {print $4}' "/tmp/$prefix.times" | sort | uniq -c | tr '_' ' ')"
printf "%-34s %10s %12s %8s\n" "" "median us" "in-trace us" "ratio"
printf "%-34s %10d %12s %8s\n" "traceroute -I -q 2 -N 30" "$traceroute_us" "-" "1.00"
for rate in 1000 20000; do
  us=$(times "quorlan$rate")
  printf "%-34s %10d %12d %8.2f\n" "quorlan, $rate echoes a second" "$us" "$(inner "quorlan$rate")" \
    "$(awk -v a="$us" -v b="$traceroute_us" 'BEGIN {print a / b}')"
done
rm -f "/tmp/$prefix.times"
