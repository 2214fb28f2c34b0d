#!/usr/bin/env bash
# The grouped view's stall at 10,000 sites in 500 groups with 1,000 changing state, beside
# the flat grid, in a network namespace of its own (needs root): see grouped_stall_bench.cpp.
#   sudo bash bench/grouped_stall_bench.sh [build dir] [rounds]
set -euo pipefail
build=${1:-build}
bin=$(realpath "$build/bench/grouped_stall_bench")
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target grouped_stall_bench)"; exit 1; }
exec unshare --net sh -c "ip link set lo up; exec '$bin' ${2:-2}"
