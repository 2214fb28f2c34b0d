#!/usr/bin/env bash
# Runs Quorlan for a few minutes under Xvfb in a network namespace of its own, with four
# loopback hosts: one answering, one silent, one losing 30 % of its echoes and one
# switched off for the middle third of the run. Then it shows each host on the History
# page and takes a screenshot, starts Quorlan again and takes them again, so that the
# history kept across the restart can be seen. Needs root (namespace and nftables).
# Usage: sudo bash scripts/history-check.sh [build dir] [minutes] [output folder]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
minutes=${2:-4}
out=$(mkdir -p "${3:-history-shots}" && cd "${3:-history-shots}" && pwd)
[ -x "$build/quorlan" ] || { echo "build $build/quorlan first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the network namespace" >&2; exit 1; }

ns=quorlan-history-$$
work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
inns() { ip netns exec "$ns" "$@"; }
inns ip link set lo up
inns nft add table inet check
inns nft add chain inet check in '{ type filter hook input priority 0; policy accept; }'
inns nft add rule inet check in ip daddr 127.0.0.3 icmp type echo-request drop
inns nft add rule inet check in ip daddr 127.0.0.4 icmp type echo-request numgen random mod 100 '<' 30 drop
inns nft add chain inet check switched
inns nft add rule inet check in ip daddr 127.0.0.5 jump switched

printf '127.0.0.2\tAlpha answers\n127.0.0.3\tBravo silent\n127.0.0.4\tCharlie lossy\n127.0.0.5\tDelta switched\n' \
  >"$work/sites.dat"
printf '[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\n[DatFile]\nDatFile=%s\n' "$work/sites.dat" >"$work/trov.ini"
mkdir -p "$work/data"

display=:99
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=":$(( ${display#:} + 1 ))"; done
Xvfb "$display" -screen 0 1280x900x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

start() {
  (cd "$work" && exec ip netns exec "$ns" env DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
     QT_FONT_DPI=96 XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" "$build/quorlan") &
  app=$!
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --name '^Quorlan$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the Quorlan window did not appear" >&2; exit 1; }
  xdotool windowsize "$window" 1200 820 windowmove "$window" 20 20
  xdotool windowfocus --sync "$window"
}
key() { xdotool key "$@"; sleep 0.4; }

# Every host on the History page: Ctrl+Tab to it (it opens on the first row), then each
# row in turn.
shootHistory() {
  local tag=$1
  xdotool windowfocus --sync "$window"
  for _ in 1 2 3 4; do key ctrl+Tab; done
  for row in 1 2 3 4; do
    sleep 2  # the plot is read and drawn
    import -window root "$out/$tag-$row.png"
    echo "$out/$tag-$row.png"
    key Down
  done
}

start
third=$(( minutes * 20 ))
echo "running $minutes minutes: Delta goes off after $third s and on again after $(( 2 * third )) s"
sleep "$third"
inns nft add rule inet check switched icmp type echo-request drop
sleep "$third"
inns nft flush chain inet check switched
sleep "$third"
shootHistory first

# Back to the Monitor page, which the next start then opens on (the window remembers its
# page), then Data > Exit, and the same folder and history file again.
key ctrl+Tab
key alt+d; key x
wait "$app" || true
app=""
start
sleep 3
shootHistory restarted
ls -l "$work/data/quorlan/"
