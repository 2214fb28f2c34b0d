#!/usr/bin/env bash
# scripts/sealed.sh: its command sees loopback alone, passes the seal test (which sends its
# probes only there), can still build a namespace chain of its own and echo across it, and
# ends with the command's status; a user is refused, never run unsealed.
# Usage: sealed-test.sh SEALED_SCRIPT SEAL_TESTS_BINARY
set -euo pipefail
sealed=$1 seal_tests=$2
scripts=$(cd "$(dirname "$sealed")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "needs root: a network namespace"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

links=$(bash "$sealed" ip -o link show | awk -F': ' '{print $2}')
[ "$links" = lo ] || fail "inside the seal the links are: $links"

rc=0
bash "$sealed" sh -c 'exit 7' || rc=$?
[ "$rc" = 7 ] || fail "the command's status 7 came back as $rc"

out=$(bash "$sealed" "$seal_tests" --gtest_filter='Seal.*' 2>&1) || fail "the seal test failed inside: $out"
! grep -q SKIPPED <<<"$out" || fail "the seal test was skipped inside: $out"

# A chain of the command's own, as the namespace tests make: mon - r1 - target.
prefix=qseal$$
out=$(bash "$sealed" bash -c '
  source "$1/testnet.sh"
  trap testnet_cleanup EXIT
  testnet_chain "$2" 1
  ip netns exec "$2-mon" ping -q -c 1 -W 2 10.77.2.2' chain "$scripts" "$prefix" 2>&1) ||
  fail "an echo across a namespace chain inside the seal: $out"
! ip netns list | grep -q "^$prefix" || fail "the chain's namespaces were left behind"

# A clone in a private folder (mktemp -d) is not the user's to read: they run a copy.
copy=$(mktemp /tmp/quorlan-sealed-XXXXXX.sh)
trap 'rm -f "$copy"' EXIT
cp "$sealed" "$copy"
chmod 644 "$copy"
rc=0
out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups bash "$copy" true 2>&1) || rc=$?
[ "$rc" = 1 ] && grep -q "needs root" <<<"$out" || fail "a user got status $rc: $out"
echo ok
