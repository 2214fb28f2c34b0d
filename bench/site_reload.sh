#!/usr/bin/env bash
# A followed 100,000-line DAT file read again after a change, against the load Data >
# Monitor... does, best of five each. Usage: bench/site_reload.sh <build dir>
set -euo pipefail
build=${1:-build}
lines=100000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/dat_gen" "$work/sites.dat" "$lines"
"$build/bench/site_reload_bench" "$work/sites.dat" 5
