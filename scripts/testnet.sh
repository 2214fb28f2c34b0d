# Test networks for tests and benchmarks, to be sourced (needs root). Every namespace and
# process made here is listed, and testnet_cleanup removes them all; call it from an EXIT
# trap so that a failing run leaves nothing behind.
#
#   testnet_slow_link MON TARGET DELAY_MS [LOSS_PERCENT] [RESPONDER]
#       Two namespaces joined by a veth pair, MON 10.99.0.1/24 and TARGET 10.99.0.2/24.
#       TARGET's kernel answers no echo requests; the slow echo responder (tests'
#       slow_echo_responder, built with the tests) answers them after DELAY_MS, dropping
#       LOSS_PERCENT of them.
#   testnet_chain PREFIX ROUTERS
#       A path of namespaces PREFIX-mon, PREFIX-r1 .. PREFIX-rROUTERS, PREFIX-target, each
#       joined to the next by a veth pair. Link k (1 = mon to r1) is 10.77.k.0/24 and
#       fd00:77:k::/64, its left end .1 (::1), its right end .2 (::2): router k answers
#       from 10.77.k.2 and the target is 10.77.(ROUTERS+1).2. The routers forward both
#       families and send ICMP errors without a rate limit; mon lets every group open
#       ping sockets. The first echo over the path has gone before it returns.
#   testnet_tree PREFIX BRANCHES SITES [6]
#       A tree: PREFIX-mon, a core router PREFIX-core, branch routers PREFIX-b1 ..
#       PREFIX-bBRANCHES, and behind branch router k a target PREFIX-tk holding SITES site
#       addresses (IPv6 ones too when the fourth argument is 6). mon to core is
#       10.78.0.0/24, core to branch k 10.78.k.0/24, branch k to its target 10.79.k.0/24
#       (fd00:78:k::/64, fd00:79:k::/64), left end .1, right end .2: the core answers from
#       10.78.0.2, branch router k from 10.78.k.2 (fd00:78::2, fd00:78:k::2). Site i
#       (0-based) behind branch k is 10.(100+k).(i/250).(i%250+1) and fd00:80:k::(i+1 in
#       hex). The routers forward both families and send ICMP errors without a rate limit
#       unless TESTNET_KERNEL_RATELIMIT=1; mon lets every group open ping sockets. The first
#       echo to each target has gone before it returns.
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

testnet_chain() {
  local prefix=$1 routers=$2 k j
  local links=$((routers + 1))
  local nodes=("$prefix-mon")
  for ((k = 1; k <= routers; k++)); do nodes+=("$prefix-r$k"); done
  nodes+=("$prefix-target")
  for ns in "${nodes[@]}"; do
    ip netns add "$ns" || return 1
    TESTNET_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
  done
  for ((k = 1; k <= links; k++)); do
    local left=${nodes[k - 1]} right=${nodes[k]}
    ip -n "$left" link add "r$k" type veth peer name "l$k" netns "$right" || return 1
    ip -n "$left" addr add "10.77.$k.1/24" dev "r$k"
    ip -n "$right" addr add "10.77.$k.2/24" dev "l$k"
    ip -n "$left" addr add "fd00:77:$k::1/64" dev "r$k" nodad
    ip -n "$right" addr add "fd00:77:$k::2/64" dev "l$k" nodad
    ip -n "$left" link set "r$k" up
    ip -n "$right" link set "l$k" up
  done
  # Node p reaches links left of its own through its left neighbour, the rest through
  # its right one.
  for ((p = 0; p <= links; p++)); do
    local ns=${nodes[p]}
    for ((j = 1; j <= links; j++)); do
      if ((j < p)); then
        ip -n "$ns" route add "10.77.$j.0/24" via "10.77.$p.1"
        ip -n "$ns" -6 route add "fd00:77:$j::/64" via "fd00:77:$p::1"
      elif ((j > p + 1)); then
        ip -n "$ns" route add "10.77.$j.0/24" via "10.77.$((p + 1)).2"
        ip -n "$ns" -6 route add "fd00:77:$j::/64" via "fd00:77:$((p + 1))::2"
      fi
    done
  done
  for ((k = 1; k <= routers; k++)); do
    ip netns exec "$prefix-r$k" sysctl -q -w net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 \
      net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
  done
  ip netns exec "$prefix-mon" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
  # ARP and neighbour discovery on every link, before anything counts: the first echo
  # over a new IPv6 path is often lost while the neighbours are found.
  local family target
  for family in 4 6; do
    target="10.77.$links.2"
    [ "$family" = 6 ] && target="fd00:77:$links::2"
    for ((k = 0; k < 20; k++)); do
      ip netns exec "$prefix-mon" ping -q "-$family" -c 1 -W 0.2 "$target" >/dev/null 2>&1 && break
    done
  done
}

# Joins namespaces LEFT and RIGHT by a veth pair on link NET4 (10.78.3) and NET6 (fd00:78:3).
testnet_link() {
  local left=$1 right=$2 name=$3 net4=$4 net6=$5
  ip -n "$left" link add "$name" type veth peer name "${name}p" netns "$right" || return 1
  ip -n "$left" addr add "$net4.1/24" dev "$name"
  ip -n "$right" addr add "$net4.2/24" dev "${name}p"
  ip -n "$left" addr add "$net6::1/64" dev "$name" nodad
  ip -n "$right" addr add "$net6::2/64" dev "${name}p" nodad
  ip -n "$left" link set "$name" up
  ip -n "$right" link set "${name}p" up
}

testnet_tree() {
  local prefix=$1 branches=$2 sites=$3 v6=${4:-} k i ns
  local nodes=("$prefix-mon" "$prefix-core")
  for ((k = 1; k <= branches; k++)); do nodes+=("$prefix-b$k" "$prefix-t$k"); done
  for ns in "${nodes[@]}"; do
    ip netns add "$ns" || return 1
    TESTNET_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
  done
  testnet_link "$prefix-mon" "$prefix-core" c0 10.78.0 fd00:78:0 || return 1
  ip -n "$prefix-mon" route add default via 10.78.0.2
  ip -n "$prefix-mon" -6 route add default via fd00:78:0::2
  for ((k = 1; k <= branches; k++)); do
    local branch=$prefix-b$k target=$prefix-t$k
    testnet_link "$prefix-core" "$branch" "b$k" "10.78.$k" "fd00:78:$k" || return 1
    testnet_link "$branch" "$target" "t$k" "10.79.$k" "fd00:79:$k" || return 1
    ip -n "$prefix-core" route add "10.79.$k.0/24" via "10.78.$k.2"
    ip -n "$prefix-core" route add "10.$((100 + k)).0.0/16" via "10.78.$k.2"
    ip -n "$prefix-core" -6 route add "fd00:79:$k::/64" via "fd00:78:$k::2"
    ip -n "$prefix-core" -6 route add "fd00:80:$k::/64" via "fd00:78:$k::2"
    ip -n "$branch" route add default via "10.78.$k.1"
    ip -n "$branch" -6 route add default via "fd00:78:$k::1"
    ip -n "$branch" route add "10.$((100 + k)).0.0/16" via "10.79.$k.2"
    ip -n "$branch" -6 route add "fd00:80:$k::/64" via "fd00:79:$k::2"
    ip -n "$target" route add default via "10.79.$k.1"
    ip -n "$target" -6 route add default via "fd00:79:$k::1"
    for ((i = 0; i < sites; i++)); do
      echo "addr add 10.$((100 + k)).$((i / 250)).$((i % 250 + 1))/32 dev lo"
      if [ "$v6" = 6 ]; then printf 'addr add fd00:80:%d::%x/128 dev lo nodad\n' "$k" $((i + 1)); fi
    done | ip -n "$target" -batch - || return 1
  done
  local limits=(net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0)
  [ "${TESTNET_KERNEL_RATELIMIT:-0}" = 1 ] && limits=()
  for ns in "$prefix-core" "${nodes[@]:2}"; do
    [[ $ns == "$prefix-t"* ]] && continue
    ip netns exec "$ns" sysctl -q -w net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 "${limits[@]}"
  done
  ip netns exec "$prefix-mon" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
  # ARP and neighbour discovery on every link before anything counts.
  for ((k = 1; k <= branches; k++)); do
    for ((i = 0; i < 20; i++)); do
      ip netns exec "$prefix-mon" ping -q -4 -c 1 -W 0.2 "10.$((100 + k)).0.1" >/dev/null 2>&1 && break
    done
    [ "$v6" = 6 ] || continue
    for ((i = 0; i < 20; i++)); do
      ip netns exec "$prefix-mon" ping -q -6 -c 1 -W 0.2 "fd00:80:$k::1" >/dev/null 2>&1 && break
    done
  done
}

testnet_cleanup() {
  local pid ns
  for pid in "${TESTNET_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${TESTNET_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${TESTNET_NAMESPACES[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
  TESTNET_PIDS=()
  TESTNET_NAMESPACES=()
}
