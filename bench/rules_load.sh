#!/usr/bin/env bash
# Times the load of 10,000 sites with a rules file of 500 groups and 2,000 site entries
# against the same list without rules, and what of it runs on the loop when followed.
# Usage: bench/rules_load.sh <build dir>
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/rules_load_bench" "$work"
