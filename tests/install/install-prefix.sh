#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks that every file went under it, that
# the prefix holds the expected files and no others, that the service names the program of
# this prefix, and that the window program finds its help there (and past it when it is gone).
# Usage: install-prefix.sh BUILD_DIR FILE_LIST HELP_PROBE CONFIGURED_HELP SOURCE_HELP
set -uo pipefail
build=$1 expected=$2 probe=$3 configured_help=$4 source_help=$5
work=$(mktemp -d /tmp/quorlan-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix with space"
fail() { echo "FAIL: $*"; exit 1; }

# CMake names every file it writes on one line.
cmake --install "$build" --prefix "$prefix" >"$work/out" 2>&1 || { cat "$work/out"; fail "the install failed"; }
grep -E '^-- (Installing|Up-to-date): ' "$work/out" | sed -E 's/^-- [A-Za-z-]+: //' >"$work/written"
[ -s "$work/written" ] || { cat "$work/out"; fail "the install named no file"; }
while IFS= read -r path; do
  case $path in "$prefix"/*) ;; *) fail "installed outside the prefix: $path" ;; esac
done <"$work/written"

(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/found"
LC_ALL=C sort "$expected" >"$work/expected"
diff -u "$work/expected" "$work/found" || fail "the prefix does not hold the expected files"

grep -qxF "ExecStart=\"$prefix/bin/quorlan-monitor\" --config /etc/quorlan/trov.ini --history %S/quorlan/history.sqlite" \
  "$prefix/lib/systemd/system/quorlan-monitor.service" ||
  fail "the unit does not start this prefix's quorlan-monitor: $(grep ExecStart= "$prefix/lib/systemd/system/quorlan-monitor.service")"

# The same lookup as the window's, run from the installed program folder.
cp "$probe" "$prefix/bin/"
probe_here=$prefix/bin/$(basename "$probe")
help=$("$probe_here") || fail "the help probe failed"
[ "$help" = "$prefix/share/doc/quorlan/help/index.html" ] || fail "help found at '$help', not in the prefix"
rm "$prefix/share/doc/quorlan/help/index.html"
help=$("$probe_here") || fail "the help probe failed"
[ "$help" != "$prefix/share/doc/quorlan/help/index.html" ] && [ -f "$help" ] ||
  fail "with the installed help gone, '$help' was named"
[ "$help" = "$configured_help" ] || [ "$help" = "$source_help" ] ||
  fail "with the installed help gone, '$help' is neither the configured nor the source tree's help"
echo "installed $(wc -l <"$work/found") files under $prefix; help found there, then at $help"
