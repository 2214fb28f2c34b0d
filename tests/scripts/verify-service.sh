#!/usr/bin/env bash
# Checks a systemd unit with systemd-analyze verify: any complaint fails, warnings about
# unknown or misspelt keys included (verify itself passes those).
# Usage: verify-service.sh UNIT [MANPATH]
set -uo pipefail
unit=$1
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is missing (Debian package systemd)"
  exit 77
fi
[ -n "${2:-}" ] && export MANPATH=$2
out=$(systemd-analyze verify "$unit" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  echo "systemd-analyze verify $unit (exit $rc):"
  echo "$out"
  exit 1
fi
echo "systemd-analyze verify: $unit is clean"
