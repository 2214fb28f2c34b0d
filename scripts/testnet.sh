# Test networks for tests and benchmarks, to be sourced (needs root). Every namespace and
# process made here is listed, and testnet_cleanup removes them all; call it from an EXIT
# trap so that a failing run leaves nothing behind.
#
#   testnet_slow_link MON TARGET DELAY_MS [LOSS_PERCENT] [RESPONDER]
#       Two namespaces joined by a veth pair, MON 10.99.0.1/24 and TARGET 10.99.0.2/24.
#       TARGET's kernel answers no echo requests; the slow echo responder (tests'
#       slow_echo_responder, built with the tests) answers them after DELAY_MS, dropping
#       LOSS_PERCENT of them.
#   testnet_cleanup
#       Stops the responders and deletes the namespaces made here.

TESTNET_NAMESPACES=()
TESTNET_PIDS=()

testnet_slow_link() {
  local mon=$1 target=$2 delay=$3 loss=${4:-0} responder=${5:-build/tests/slow_echo_responder}
  [ -x "$responder" ] || { echo "testnet: no responder at $responder (build the tests)" >&2; return 1; }
  ip netns add "$mon"
  TESTNET_NAMESPACES+=("$mon")
  ip netns add "$target"
  TESTNET_NAMESPACES+=("$target")
  ip -n "$mon" link add veth0 type veth peer name veth1 netns "$target"
  ip -n "$mon" addr add 10.99.0.1/24 dev veth0
  ip -n "$target" addr add 10.99.0.2/24 dev veth1
  ip -n "$mon" link set lo up
  ip -n "$target" link set lo up
  ip -n "$mon" link set veth0 up
  ip -n "$target" link set veth1 up
  ip netns exec "$target" sysctl -q -w net.ipv4.icmp_echo_ignore_all=1
  ip netns exec "$target" "$responder" "$delay" "$loss" &
  TESTNET_PIDS+=($!)
  # The first packet over a new veth waits for ARP: let it happen before anything counts.
  ip netns exec "$mon" ping -q -c 1 -W 2 10.99.0.2 >/dev/null 2>&1 || true
}

testnet_cleanup() {
  local pid ns
  for pid in "${TESTNET_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${TESTNET_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${TESTNET_NAMESPACES[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
  TESTNET_PIDS=()
  TESTNET_NAMESPACES=()
}
