#!/usr/bin/env bash
# Fails when a file includes a header from a folder of a higher layer than its own.
# Layers, lowest first; folders on one line are peers and may include each other.
# Usage: scripts/check-layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

layers=(
  "platform"
  "net"
  "state"
  "sites log ping"
  "rules"
  "monitor"
  "history"
  "paths causes planned"
  "alerts metrics"
  "reports"
  "settings"
  "commands"
  "app"
  "runtime"
  "ui"
  "programs"
)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
cd "$root"
for folder in "${!rank[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    included=$(sed -E 's/^[^"]*"([^/"]+)\/.*/\1/' <<<"${rest#*:}")
    [ -n "${rank[$included]:-}" ] || continue
    if (( rank[$included] > rank[$folder] )); then
      echo "$file:$line: includes $included/, a layer above $folder/" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$folder" \
             --include='*.h' --include='*.cpp' || true)
done
[ $status -eq 0 ] && echo "layers: no include climbs a layer"
exit $status
