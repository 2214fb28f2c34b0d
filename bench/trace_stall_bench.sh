#!/usr/bin/env bash
# The window's longest stall while 16 traces and a pass of 1,024 lanes run together,
# against the same pass alone, in one run: the monitor namespace of a chain of three
# routers (scripts/testnet.sh), router 3 dropping everything, so that every trace waits
# out its silent hops. Needs root.
#   bash bench/trace_stall_bench.sh [build dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$(realpath "$build/bench/trace_stall_bench")
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target trace_stall_bench)"; exit 1; }
source scripts/testnet.sh
prefix="qstall$$"
trap testnet_cleanup EXIT
testnet_chain "$prefix" 3
ip netns exec "$prefix-r3" nft add table inet stall
ip netns exec "$prefix-r3" nft add chain inet stall pre '{ type filter hook prerouting priority 0; }'
ip netns exec "$prefix-r3" nft add rule inet stall pre drop
QT_QPA_PLATFORM=offscreen ip netns exec "$prefix-mon" "$bin" 1024 1024 16 10.77.4.2 "${2:-3}"
