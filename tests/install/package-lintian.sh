#!/usr/bin/env bash
# Checks the package with Debian's own tools: lintian (any error or warning fails; notes and
# pedantic tags pass), and appstreamcli over the unpacked tree, which also checks that the
# metainfo's launchable desktop entry is in the package.
# Usage: package-lintian.sh OUT_DIR
set -uo pipefail
out=$1
for tool in lintian appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (Debian packages lintian, appstream)"; exit 77; }
done
deb=$(ls "$out"/quorlan_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no package in $out"; exit 1; }
report=$(lintian --info --fail-on none "$deb" 2>&1) || { echo "$report"; echo "FAIL: lintian did not run"; exit 1; }
echo "$report"
if grep -qE '^[EW]: ' <<<"$report"; then
  echo "FAIL: lintian reports errors or warnings"
  exit 1
fi
echo "lintian: no error, no warning"

tree=$(mktemp -d /tmp/quorlan-tree.XXXXXX)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree" || { echo "FAIL: cannot unpack $deb"; exit 1; }
appstreamcli validate-tree --no-net "$tree" || { echo "FAIL: appstreamcli validate-tree"; exit 1; }
