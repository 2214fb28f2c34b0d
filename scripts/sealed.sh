#!/usr/bin/env bash
# Runs COMMAND... in a network namespace of its own holding only loopback, so that nothing it
# starts (a test, a benchmark, a hand check, a DNS lookup) can reach another machine. Namespaces
# and veth pairs the command makes for itself are made inside this one and work as before.
# Needs root; as a user it refuses rather than run the command unsealed.
# Usage: scripts/sealed.sh COMMAND [ARGUMENT...]
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: scripts/sealed.sh COMMAND [ARGUMENT...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "sealed.sh: making a network namespace needs root; '$1' was not run" >&2
  exit 1
fi
# A new namespace starts with loopback down and ping sockets closed to every group; it gets
# this machine's group range, so that the echo engine picks the socket it would pick outside.
range=$(cat /proc/sys/net/ipv4/ping_group_range)
export QUORLAN_SEALED=1
exec unshare --net -- sh -c 'range=$1; shift
  ip link set lo up && sysctl -q -w net.ipv4.ping_group_range="$range" && exec "$@"' sealed "$range" "$@"
