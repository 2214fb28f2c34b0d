#!/usr/bin/env bash
# Metrics benchmarks, each beside its baseline:
#  1. a scrape at 10,000 sites, plain and gzip, against the same families in a bare
#     prometheus-cpp registry served by its own web server in the same run;
#  2. the memory after 1,000 scrapes at 10,000 sites against the memory after the first;
#  3. one scrape of 1,000,000 sites: the peak memory during it against its size;
#  4. how long a connection trickling a byte every 200 ms lives under a scrape flood,
#     against the server's limit of 500 ms;
#  5. the loop's longest stall while the monitor over 10,000 loopback hosts (Sites at Once
#     1,024, in a network namespace of its own: needs root) is scraped 10 times a second,
#     against the same run without scrapes; then both with a list load every second.
# Every part but 5 runs inside a namespace with only loopback too where it can (root).
# Usage: bench/metrics_bench.sh [build folder] [scrape runs]   (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
runs=${2:-9}
if [ ! -x "$build/bench/metrics_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target metrics_bench -j8 >/dev/null
fi
bench=$(realpath "$build/bench/metrics_bench")

sealed() { if [ "$(id -u)" -eq 0 ]; then unshare --net sh -c 'ip link set lo up; exec "$@"' sh "$@"; else "$@"; fi; }

echo "== 1. scrape, 10,000 sites (baseline: a bare prometheus-cpp registry and its own server)"
sealed "$bench" scrape 10000 "$runs"
echo "== 2. memory, 1,000 scrapes of 10,000 sites (baseline: the memory after the first)"
sealed "$bench" memory 10000 1000
echo "== 3. one scrape of 1,000,000 sites (baseline: the exposition's size)"
sealed "$bench" big 1000000
echo "== 4. a trickling connection under a scrape flood of 10,000 sites (baseline: the 500 ms limit)"
sealed "$bench" trickle 10000 20

if [ "$(id -u)" -ne 0 ]; then
  echo "== 5. skipped: the stall benchmark needs root to create a network namespace" >&2
  exit 0
fi
command -v ip >/dev/null || { echo "missing ip (see scripts/install-deps.sh)" >&2; exit 1; }
ns="quorlan-metrics-$$"
ip netns add "$ns"
trap 'ip netns delete "$ns"' EXIT
ip netns exec "$ns" ip link set lo up
echo "== 5. loop stall, 10,000 hosts, Sites at Once 1,024, scraped 10 times a second, 10 s each (baseline: unscraped)"
ip netns exec "$ns" "$bench" stall 10000 1024 10
