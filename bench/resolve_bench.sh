#!/usr/bin/env bash
# Resolving 10,000 names at a list load, from a dnsmasq in a network namespace of its own
# (needs root): the monitor's address book on c-ares (64 at once, on the window's Qt loop,
# its longest stall measured meanwhile) against `getent ahosts` over the same names with
# `xargs -P 64 -n 100` in the same run, both asking for IPv4 and IPv6 addresses. The
# stall is the longest gap between ticks of a 1 ms timer, beside the same timer on the
# idle loop for half a second before.
# Usage: bench/resolve_bench.sh [build folder] [names]   (default: build-bench, 10000)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "resolve_bench.sh needs root to create a network namespace" >&2
  exit 1
fi
for tool in ip dnsmasq getent xargs; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps.sh)" >&2; exit 1; }
done

build=${1:-build-bench}
count=${2:-10000}
if [ ! -x "$build/bench/resolve_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target resolve_bench -j8 >/dev/null
fi
bench=$(realpath "$build/bench/resolve_bench")
export QT_QPA_PLATFORM=offscreen

ns="quorlan-resolve-$$"
work=$(mktemp -d)
dns_pid=""
cleanup() {
  [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null && wait "$dns_pid" 2>/dev/null
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
mkdir -p "/etc/netns/$ns"
echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"

for ((i = 0; i < count; i++)); do
  echo "127.$((1 + i / 65536)).$((i / 256 % 256)).$((i % 256)) host$i.bench.test"
done >"$work/hosts"
cut -d' ' -f2 "$work/hosts" >"$work/names"

ip netns exec "$ns" dnsmasq -k -u root --no-resolv --no-hosts --listen-address=127.0.0.1 --bind-interfaces \
  --local=/bench.test/ --addn-hosts="$work/hosts" --local-ttl=5 --pid-file= --cache-size=10000 \
  --dns-forward-max=1000 2>"$work/dnsmasq.log" &
dns_pid=$!
for _ in $(seq 100); do
  ip netns exec "$ns" ss -Hlun 'sport = :53' | grep -q 127.0.0.1 && break
  sleep 0.05
done

now_ms() { date +%s%3N; }
getent_run() {
  local begin end
  begin=$(now_ms)
  ip netns exec "$ns" bash -c "xargs -P 64 -n 100 getent ahosts <'$work/names' >/dev/null" || true
  end=$(now_ms)
  echo $((end - begin))
}

# Warm both paths once (dnsmasq's first read of the hosts file, the page cache).
getent_run >/dev/null
ip netns exec "$ns" "$bench" "$work/names" >/dev/null

for round in 1 2 3; do
  baseline=$(getent_run)
  line=$(ip netns exec "$ns" "$bench" "$work/names")
  ours=$(awk '{for (i = 1; i < NF; i++) if ($i == "time_ms") print $(i + 1)}' <<<"$line")
  stall=$(awk '{for (i = 1; i < NF; i++) if ($i == "longest_stall_ms") print $(i + 1)}' <<<"$line")
  idle=$(awk '{for (i = 1; i < NF; i++) if ($i == "idle_stall_ms") print $(i + 1)}' <<<"$line")
  ratio=$(awk -v a="$ours" -v b="$baseline" 'BEGIN { printf "%.2f", a / b }')
  echo "round $round: $line"
  echo "round $round: address book ${ours} ms, getent ahosts (xargs -P 64 -n 100) ${baseline} ms, ratio $ratio (target <= 1.0); longest loop stall ${stall} ms (target <= 16; the idle loop's ${idle} ms)"
done
