#!/usr/bin/env bash
# Bytes on disk per echo: 10,000,000 echoes over 1,000 sites in the history file, against a
# bare (site, at, rtt) rowid table of the same echoes written just before it.
#   bash bench/history_size_bench.sh [build dir] [echoes] [sites]
set -euo pipefail
build=${1:-build}
echoes=${2:-10000000}
sites=${3:-1000}
bin="$build/bench/history_size_bench"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target history_size_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" "$work" "$echoes" "$sites"
