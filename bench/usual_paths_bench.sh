#!/usr/bin/env bash
# Background usual paths for 10,000 sites (200 behind each of 50 branch routers) on
# simulated time: the time for a full round at the default share and the share of
# EchoesPerSecond its probes took, beside a baseline tracing every site from its first hop.
# Nothing is sent on any network: the routers are scripted.
# Usage: bench/usual_paths_bench.sh [build folder] [sites] [sites per branch]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -x "$build/bench/usual_paths_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target usual_paths_bench -j4 >/dev/null
fi
"$build/bench/usual_paths_bench" "${2:-10000}" "${3:-200}"
