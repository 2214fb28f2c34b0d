#!/usr/bin/env bash
# 10,000 sites DOWN at once into a real Alertmanager, then all Up again: the time until
# every alert is posted, the loop's longest stall and the firing set's memory, beside the
# same alerts posted by blocking curl calls in the same run. Runs sealed (scripts/sealed.sh)
# with Alertmanager on a free loopback port and a temporary data folder.
#   bash bench/alertmanager_bench.sh [build folder] [sites]   (default: build-bench, 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
sites=${2:-10000}
if [ -z "${QUORLAN_SEALED:-}" ]; then exec scripts/sealed.sh bash "$0" "$@"; fi
if [ ! -x "$build/bench/alertmanager_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target alertmanager_bench -j4 >/dev/null
fi
command -v prometheus-alertmanager >/dev/null || { echo "missing prometheus-alertmanager (scripts/install-deps.sh)" >&2; exit 1; }
dir=$(mktemp -d)
am=""
trap '[ -n "$am" ] && kill "$am" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$dir/am.yml" <<YAML
route:
  receiver: none
  group_by: [alertname]
receivers:
  - name: none
YAML
prometheus-alertmanager --config.file="$dir/am.yml" --storage.path="$dir/data" \
  --web.listen-address="127.0.0.1:$port" --cluster.listen-address= >"$dir/am.log" 2>&1 &
am=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/-/ready" >/dev/null && break; sleep 0.2; done
"$build/bench/alertmanager_bench" "http://127.0.0.1:$port" "$sites"
