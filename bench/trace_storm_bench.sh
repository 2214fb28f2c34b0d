#!/usr/bin/env bash
# A storm: 1,000 sites behind 10 routers failing at once, among 10,000 sites (and their
# 101 routers) listed, against a baseline run in the same script where one site fails
# alone. A tree of namespaces (testnet_tree: a core router, 100 branch routers, 100 sites
# behind each, every router limiting its ICMP errors as the kernel does by default); the
# program's runtime in the monitor namespace (trace_storm_bench). Needs root; run it
# through scripts/sealed.sh.
#   bash bench/trace_storm_bench.sh [build dir] [storm limit seconds]
# PARENTS=learned leaves the rules file out: parents only as the usual paths find them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
limit=${2:-150}
bin=$(realpath "$build/bench/trace_storm_bench")
[ -x "$bin" ] || { echo "build $bin first (-DQUORLAN_BENCH=ON, --target trace_storm_bench)"; exit 1; }
source scripts/testnet.sh
prefix="qstorm$$"
folder=$(mktemp -d)
trap 'testnet_cleanup; rm -rf "$folder"' EXIT
branches=100 per=100 failing=10
export TESTNET_KERNEL_RATELIMIT=1
testnet_tree "$prefix" "$branches" "$per"
{
  printf '10.78.0.2\tCore router\r\n'
  for ((k = 1; k <= branches; k++)); do
    printf '10.78.%d.2\tBranch router %d\r\n' "$k" "$k"
    for ((i = 0; i < per; i++)); do
      printf '10.%d.%d.%d\tSite %d.%d\r\n' $((100 + k)) $((i / 250)) $((i % 250 + 1)) "$k" "$i"
    done
  done
} >"$folder/sites.dat"
# Each branch router named as the parent of the sites behind it (a usual path round over
# 10,000 sites at the default share takes far longer than a run).
if [ "${PARENTS:-named}" = named ]; then
  {
    echo "groups:"
    for ((k = 1; k <= branches; k++)); do
      printf '  - name: Branch %d\n    match: [10.%d.0.0/16]\n    parent: 10.78.%d.2\n' "$k" $((100 + k)) "$k"
    done
  } >"$folder/quorlan-rules.yaml"
fi
printf '[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=0\r\nPing4=0\r\nSitesAtOnce=1024\r\n[DatFile]\r\nDatFile=%s\r\n' \
  "$folder/sites.dat" >"$folder/trov.ini"

# One run; the rules it put in place go again after it.
run() {
  local limit=$1
  shift
  rm -f "$folder"/history.sqlite*
  ip netns exec "$prefix-mon" "$bin" "$folder" "$limit" "$@" 2>"$folder/stderr" | tee "$folder/out" >&2
  local rule
  for rule in "$@"; do ip netns exec "${rule%%=*}" nft delete table inet qstorm 2>/dev/null || true; done
  grep '^result ' "$folder/out" || { tail -5 "$folder/stderr" >&2; return 1; }
}
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }

echo "baseline: one site behind branch router 1 fails alone" >&2
base=$(run 60 "$prefix-t1=ip daddr 10.101.0.1 drop")
storm_rules=()
for ((k = 1; k <= failing; k++)); do storm_rules+=("$prefix-b$k=drop"); done
echo "storm: branch routers 1 to $failing drop everything ($((failing * per)) sites)" >&2
storm=$(run "$limit" "${storm_rules[@]}")

probes1=$(field probes "$base")
awk -v n="$(field notifications "$storm")" -v first="$(field first_ms "$storm")" -v down="$(field down_ms "$storm")" -v rdown="$(field router_down_ms "$storm")" \
    -v probes="$(field probes "$storm")" -v traces="$(field traces "$storm")" -v downs="$(field down "$storm")" \
    -v p1="$probes1" -v stall="$(field stall_ms "$storm")" -v stall1="$(field stall_ms "$base")" \
    -v bfirst="$(field first_ms "$base")" -v bdown="$(field down_ms "$base")" -v routers="$failing" 'BEGIN {
  printf "notifications: %d for %d sites DOWN behind %d routers (target <= %d): %s\n", n, downs, routers, routers + 1, n <= routers + 1 ? "met" : "MISSED"
  printf "first notification: %.0f ms after the failure; the first router'"'"'s DOWN decision + 2 s: %.0f ms; ratio %.2f (target <= 1: %s); the first DOWN decision of any site: %.0f ms; baseline (one site): %.0f ms against its DOWN decision + 2 s %.0f ms\n", first, rdown + 2000, first / (rdown + 2000), first <= rdown + 2000 ? "met" : "MISSED", down, bfirst, bdown + 2000
  printf "trace probes: %d while %d DOWN traces were done; one trace per site (%d probes a trace in the baseline x %d sites): %d; ratio %.3f; per trace done %.1f against %d\n", probes, traces, p1, downs, p1 * downs, probes / (p1 * downs), traces ? probes / traces : 0, p1
  printf "longest loop stall: %.2f ms; baseline %.2f ms; ratio %.2f (target <= 16 ms: %s)\n", stall, stall1, stall / stall1, stall <= 16 ? "met" : "MISSED"
}'
