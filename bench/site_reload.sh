#!/usr/bin/env bash
# A followed DAT file of 10,000 and of 100,000 lines read again after a change, against the
# load Data > Monitor... does, best of five each. Usage: bench/site_reload.sh <build dir>
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for lines in 10000 100000; do
    "$build/bench/dat_gen" "$work/sites.dat" "$lines"
    "$build/bench/site_reload_bench" "$work/sites.dat" 5
done
