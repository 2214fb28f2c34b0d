#!/usr/bin/env bash
# Runs lintian on the package: any error or warning fails; notes and pedantic tags pass.
# Usage: package-lintian.sh OUT_DIR
set -uo pipefail
out=$1
command -v lintian >/dev/null || { echo "SKIP: lintian is missing (Debian package lintian)"; exit 77; }
deb=$(ls "$out"/quorlan_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no package in $out"; exit 1; }
report=$(lintian --info --fail-on none "$deb" 2>&1) || { echo "$report"; echo "FAIL: lintian did not run"; exit 1; }
echo "$report"
if grep -qE '^[EW]: ' <<<"$report"; then
  echo "FAIL: lintian reports errors or warnings"
  exit 1
fi
echo "lintian: no error, no warning"
