#!/usr/bin/env bash
# CPU per echo of the real window and of quorlan-monitor over 10,000 answering loopback
# hosts, each against fping's over the same hosts in the same run (needs root for the
# network namespace).
#
# The window runs as a user starts it, under Xvfb (or offscreen with WINDOW_QPA=offscreen),
# with Sites at Once 1,024, 2 echoes, no delays and the default 1,000 echoes a second;
# `[Metrics] Listen=` counts its echoes: the sum of quorlan_echo_requests_total is read at
# the start and the end of a measured span (30 s unless SECONDS_MEASURED says otherwise),
# and the process's user + system time over the same span comes from /proc. fping sends
# 3 echoes to each host at 1 ms intervals (about 1,000 a second, 30,000 echoes), timed
# by /usr/bin/time. quorlan-monitor is measured as the window.
#
# WARMUP=SECONDS (default 5) waits longer before the span: 25 leaves the first pass, with its
# 10,000 "Up" log lines, out of it, for the steady state.
# PERF=FILE records the window's measured span with `perf record -g` (or PERF_OPTIONS) into FILE.
# Usage: bench/window_cpu_bench.sh [build folder]   (default: build-bench, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "window_cpu_bench.sh needs root to create a network namespace" >&2
  exit 1
fi
for tool in ip fping curl Xvfb dbus-run-session /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/install-deps.sh)" >&2; exit 1; }
done

build=${1:-build-bench}
if [ ! -x "$build/quorlan" ] || [ ! -x "$build/quorlan-monitor" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null
  cmake --build "$build" --target quorlan quorlan-monitor -j4 >/dev/null
fi
window=$(realpath "$build/quorlan")
monitor=$(realpath "$build/quorlan-monitor")
measured=${SECONDS_MEASURED:-30}
warmup=${WARMUP:-5}
qpa=${WINDOW_QPA:-xcb}

ns="quorlan-wcpu-$$-$RANDOM"
display=":$((200 + $$ % 700))"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up

port=9477
for i in $(seq 0 9999); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))"; done >"$work/hosts"
awk '{ printf "%s\tHost %d\r\n", $1, NR }' "$work/hosts" >"$work/sites.dat"
printf '[Ping]\r\nPing1=2\r\nPing2=2\r\nPing3=0\r\nPing4=0\r\nSitesAtOnce=1024\r\n[DatFile]\r\nDatFile=%s\r\n[Metrics]\r\nListen=127.0.0.1:%s\r\n' \
  "$work/sites.dat" "$port" >"$work/trov.ini"

echoes_sent() {  # the sum of every site's echo requests, from one scrape
  in_ns curl -sf "http://127.0.0.1:$port/metrics" | awk '/^quorlan_echo_requests_total/ { n += $NF } END { printf "%d", n }'
}
cpu_ticks() {  # user + system time of a process, in clock ticks
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}
wait_for_metrics() {
  for _ in $(seq 300); do
    in_ns curl -sf -o /dev/null "http://127.0.0.1:$port/metrics" && return 0
    sleep 0.1
  done
  echo "no metrics on port $port" >&2
  return 1
}
# Prints "echoes cpu_ms us_per_echo" for the process PID over the measured span, after a
# warm-up that lets the list load and the first pass run.
measure() {
  local pid=$1 perf_file=${2:-} perf_pid=
  wait_for_metrics
  sleep "$warmup"
  local e0 c0 e1 c1
  e0=$(echoes_sent)
  c0=$(cpu_ticks "$pid")
  if [ -n "$perf_file" ]; then
    perf record -q ${PERF_OPTIONS:--g} -p "$pid" -o "$perf_file" -- sleep "$measured" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  sleep "$measured"
  c1=$(cpu_ticks "$pid")
  e1=$(echoes_sent)
  [ -n "$perf_pid" ] && wait "$perf_pid" || true
  local hz
  hz=$(getconf CLK_TCK)
  awk -v e="$((e1 - e0))" -v c="$((c1 - c0))" -v hz="$hz" \
    'BEGIN { ms = c * 1000 / hz; printf "%d %.0f %.1f", e, ms, (e > 0 ? ms * 1000 / e : 0) }'
}

echo "== fping over the 10,000 hosts: 3 echoes each, 1 ms apart (fping -q -c 3 -p 10000 -i 1)"
start=$(date +%s.%N)
fping_cpu=$( { in_ns /usr/bin/time -f "%U %S" fping -q -c 3 -p 10000 -i 1 -f "$work/hosts" 2>&1 >/dev/null || true; } | tail -1)
fping_s=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", $2 - $1 }')
fping_us=$(echo "$fping_cpu" | awk '{ printf "%.1f", ($1 + $2) * 1e6 / 30000 }')
echo "   fping: 30000 echoes in ${fping_s} s, cpu $(echo "$fping_cpu" | awk '{ printf "%.0f", ($1 + $2) * 1000 }') ms: ${fping_us} us per echo"

echo "== the window ($qpa), ${measured} s after a ${warmup} s warm-up"
in_ns Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
mkdir -p "$work/config" "$work/data"
(cd "$work" && exec env DISPLAY="$display" QT_QPA_PLATFORM="$qpa" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
   ip netns exec "$ns" dbus-run-session -- "$window" >"$work/window.out" 2>&1) &
pids+=($!)
sleep 1
window_pid=$(pgrep -n -f "^$window\$" || true)
[ -n "$window_pid" ] || { echo "the window did not start:" >&2; cat "$work/window.out" >&2; exit 1; }
read -r w_echoes w_ms w_us <<<"$(measure "$window_pid" "${PERF:-}")"
echo "   quorlan: $w_echoes echoes, cpu $w_ms ms: $w_us us per echo; ratio against fping" \
     "$(awk -v a="$w_us" -v b="$fping_us" 'BEGIN { printf "%.2f", a / b }') (target <= 2)"
kill "$window_pid"
wait "${pids[-1]}" 2>/dev/null || true

echo "== quorlan-monitor, ${measured} s after a ${warmup} s warm-up"
(cd "$work" && exec ip netns exec "$ns" "$monitor" --config "$work/trov.ini" --history "$work/monitor.sqlite" \
   >"$work/monitor.out" 2>&1) &
pids+=($!)
sleep 1
monitor_pid=$(pgrep -n -f "^$monitor --config" || true)
[ -n "$monitor_pid" ] || { echo "quorlan-monitor did not start:" >&2; cat "$work/monitor.out" >&2; exit 1; }
read -r m_echoes m_ms m_us <<<"$(measure "$monitor_pid")"
echo "   quorlan-monitor: $m_echoes echoes, cpu $m_ms ms: $m_us us per echo; ratio against fping" \
     "$(awk -v a="$m_us" -v b="$fping_us" 'BEGIN { printf "%.2f", a / b }')"
kill "$monitor_pid"
