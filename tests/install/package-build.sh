#!/usr/bin/env bash
# Builds the Debian package from the build tree into OUT_DIR (emptied first).
# Usage: package-build.sh BUILD_DIR OUT_DIR
set -uo pipefail
build=$1 out=$2
if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "SKIP: dpkg-shlibdeps is missing (Debian package dpkg-dev)"
  exit 77
fi
rm -rf "$out" && mkdir -p "$out" || exit 1
(cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$out"/quorlan_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$out/cpack.log"; echo "FAIL: no single quorlan_*.deb in $out"; exit 1; }
echo "built ${debs[0]}"
