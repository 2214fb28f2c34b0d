#!/usr/bin/env bash
# Installs what is missing, builds Quorlan and starts it in the current folder.
set -euo pipefail
here=$(pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

bash "$src/scripts/install-deps.sh"
cmake -S "$src" -B "$src/build" -DQUORLAN_TESTS=OFF >/dev/null
cmake --build "$src/build" -j"$(nproc)" --target quorlan
cd "$here"
exec "$src/build/quorlan"
