#!/usr/bin/env bash
# Installs the build tree for a prefix holding a space, staged under a scratch DESTDIR so that a
# rule that escapes the prefix lands in the scratch folder rather than on the system, and
# checks that every file went under the prefix, that the prefix holds the expected files and
# no others, that the service names the program of this prefix, and that the window program
# finds its help in the tree it was installed with, which the staging has moved away from
# the prefix (and past it once it is gone).
# Usage: install-prefix.sh BUILD_DIR FILE_LIST HELP_PROBE CONFIGURED_HELP SOURCE_HELP
set -uo pipefail
build=$1 expected=$2 probe=$3 configured_help=$4 source_help=$5
work=$(mktemp -d /tmp/quorlan-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="/opt/quorlan test"
staged=$work/stage$prefix
fail() { echo "FAIL: $*"; exit 1; }

# CMake names every file it writes on one line.
DESTDIR=$work/stage cmake --install "$build" --prefix "$prefix" >"$work/out" 2>&1 || { cat "$work/out"; fail "the install failed"; }
grep -E '^-- (Installing|Up-to-date): ' "$work/out" | sed -E 's/^-- [A-Za-z-]+: //' >"$work/written"
[ -s "$work/written" ] || { cat "$work/out"; fail "the install named no file"; }
while IFS= read -r path; do
  case $path in "$staged"/*) ;; *) fail "installed outside the prefix: $path" ;; esac
done <"$work/written"

(cd "$staged" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/found"
LC_ALL=C sort "$expected" >"$work/expected"
diff -u "$work/expected" "$work/found" || fail "the prefix does not hold the expected files"

grep -qxF "ExecStart=\"$prefix/bin/quorlan-monitor\" --config /etc/quorlan/trov.ini --history %S/quorlan/history.sqlite" \
  "$staged/lib/systemd/system/quorlan-monitor.service" ||
  fail "the unit does not start this prefix's quorlan-monitor: $(grep ExecStart= "$staged/lib/systemd/system/quorlan-monitor.service")"

# The same lookup as the window's, run from the installed program folder.
cp "$probe" "$staged/bin/"
probe_here=$staged/bin/$(basename "$probe")
help=$("$probe_here") || fail "the help probe failed"
[ "$help" = "$staged/share/doc/quorlan/help/index.html" ] || fail "help found at '$help', not in the installed tree"
rm "$staged/share/doc/quorlan/help/index.html"
help=$("$probe_here") || fail "the help probe failed"
[ "$help" != "$staged/share/doc/quorlan/help/index.html" ] && [ -f "$help" ] ||
  fail "with the installed help gone, '$help' was named"
[ "$help" = "$configured_help" ] || [ "$help" = "$source_help" ] ||
  fail "with the installed help gone, '$help' is neither the configured nor the source tree's help"
echo "installed $(wc -l <"$work/found") files for $prefix under $work/stage; help found there, then at $help"
