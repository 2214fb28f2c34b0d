#!/usr/bin/env bash
# CPU per echo in steady monitoring: quorlan-monitor over 10,000 answering loopback hosts
# 127.0.x.y at EchoesPerSecond 1,000 and 20,000 (Sites at Once 1,024, one echo a visit,
# delays 0, so that the pacer sets the pace), against fping looping over the same hosts at
# the same rate (-i 1 -p 10000; at 20,000 -i 0.05 -p 500 in runs of 5 rounds, one after
# another), each alone in a network namespace of its own (needs root). Each program first
# runs a pass over the list and 3 s more (its first results, one line a site, are no steady
# monitoring), then its CPU (user + system, from
# /proc/PID/stat) and the namespace's echo replies (InEchoReps of /proc/net/snmp) are read
# over 30 s; CPU per echo is the one over the other.
# Usage: bench/echo_cpu_bench.sh [build folder] [seconds]   (default: build-bench, 30)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "echo_cpu_bench.sh needs root to create a network namespace" >&2
  exit 1
fi
command -v fping >/dev/null || { echo "missing fping (see scripts/install-deps.sh)" >&2; exit 1; }

build=${1:-build-bench}
seconds=${2:-30}
if [ ! -x "$build/quorlan-monitor" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target quorlan-monitor -j4 >/dev/null
fi
monitor=$(realpath "$build/quorlan-monitor")
ticks=$(getconf CLK_TCK)

work=$(mktemp -d)
namespaces=()
pids=()
cleanup() {
  local p n
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for n in "${namespaces[@]}"; do ip netns delete "$n" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for i in $(seq 0 9999); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))"; done >"$work/hosts"
awk '{ printf "%s\tHost %d\r\n", $1, NR }' "$work/hosts" >"$work/sites.dat"

# User + system time of each PID's process tree: its own, its reaped children's, and that of
# the children it has now.
cpu_ticks() {  # PID...
  local p c sum=0
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    sum=$((sum + $(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$p/stat")))
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do sum=$((sum + $(cpu_ticks "$c"))); done
  done
  echo "$sum"
}
echo_replies() {  # namespace
  ip netns exec "$1" awk '/^Icmp:/ { if (!h) { for (i = 1; i <= NF; i++) if ($i == "InEchoReps") c = i; h = 1 } else print $c }' /proc/net/snmp
}

# Runs each COMMAND (a line for bash) in one new namespace, lets them
# settle, and writes "µs_per_echo echoes cpu_s" of them all to $work/LABEL.result.
measure() {  # label COMMAND...
  local label=$1 ns="quorlan-cpu-$$-$1" command
  shift
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  local running=()
  for command in "$@"; do
    ip netns exec "$ns" bash -c "$command" >/dev/null 2>>"$work/$label.err" &
    running+=($!)
    pids+=($!)
  done
  sleep "$settle"
  for p in "${running[@]}"; do
    kill -0 "$p" 2>/dev/null || { echo "$label ended early: $(cat "$work/$label.err")" >&2; exit 1; }
  done
  local c0 e0 c1 e1
  c0=$(cpu_ticks "${running[@]}")
  e0=$(echo_replies "$ns")
  sleep "$seconds"
  c1=$(cpu_ticks "${running[@]}")
  e1=$(echo_replies "$ns")
  kill "${running[@]}"
  wait "${running[@]}" 2>/dev/null || true
  ip netns delete "$ns"
  awk -v c=$((c1 - c0)) -v e=$((e1 - e0)) -v t="$ticks" \
    'BEGIN { printf "%.1f %d %.2f\n", c / t * 1e6 / e, e, c / t }' >"$work/$label.result"
}

# fping keeps each sequence number 10 s after its echo, of 65,536, so one process cannot loop
# at 20,000 a second: there one fping of 5 rounds (50,000 echoes in 2.5 s) follows another.

for rate in 1000 20000; do
  case $rate in
    1000) fping="exec fping -q -l -i 1 -p 10000 -f $work/hosts" target=1.3 ;;
    20000) fping="while :; do fping -q -c 5 -i 0.05 -p 500 -f $work/hosts; done" target=1.0 ;;
  esac
  dir="$work/$rate"
  mkdir -p "$dir"
  printf '[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=0\r\nPing4=0\r\nSitesAtOnce=1024\r\nEchoesPerSecond=%d\r\n[DatFile]\r\nDatFile=%s\r\n' \
    "$rate" "$work/sites.dat" >"$dir/trov.ini"
  settle=$((10000 / rate + 3))
  echo "== $rate echoes a second over 10,000 loopback sites, ${seconds} s of steady monitoring"
  measure "monitor-$rate" "exec $monitor --config $dir/trov.ini --history $dir/history.sqlite"
  measure "fping-$rate" "$fping"
  read -r ours ours_echoes ours_cpu <"$work/monitor-$rate.result"
  read -r theirs theirs_echoes theirs_cpu <"$work/fping-$rate.result"
  echo "   quorlan-monitor: $ours µs of CPU per echo ($ours_echoes echoes, $ours_cpu s of CPU)"
  echo "   fping ($(sed 's/^exec //; s/ -f [^;]*//' <<<"$fping")): $theirs µs of CPU per echo ($theirs_echoes echoes, $theirs_cpu s of CPU)"
  echo "   ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }') (target <= $target)"
done
