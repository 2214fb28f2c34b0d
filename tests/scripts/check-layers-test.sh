#!/usr/bin/env bash
# The layer check passes a tree whose includes go down or sideways and fails one that
# climbs, naming the file and line.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{platform,net,sites,log,monitor,app}
printf '#include "platform/Timer.h"\n#include "log/LogFile.h"\n#include <vector>\n' >"$tree/sites/A.h"
printf '#include "sites/A.h"\n' >"$tree/monitor/B.cpp"
bash "$check" "$tree" >/dev/null

printf '#include "platform/Timer.h"\n  #  include "settings/Settings.h"\n' >"$tree/net/C.cpp"
if out=$(bash "$check" "$tree" 2>&1); then
  echo "a climbing include passed the check" >&2; exit 1
fi
grep -q 'net/C.cpp:2: includes settings/' <<<"$out" || { echo "unexpected report: $out" >&2; exit 1; }
echo "ok"
