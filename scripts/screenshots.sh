#!/usr/bin/env bash
# Builds Quorlan, starts it under Xvfb at 96 dpi in a folder with a small trov.ini and DAT
# file, and takes a screenshot of each page, the About box, the Winsock dialog and the help.
# Usage: scripts/screenshots.sh [output folder]   (default: ./screenshots)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
build="$src/build-screenshots"

bash "$src/scripts/install-deps.sh"
cmake -S "$src" -B "$build" -DQUORLAN_TESTS=OFF -DQUORLAN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorlan >/dev/null

work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
# The history file and the remembered window go with the rest of the run, not into the
# user's own folders, so the window opens as at a first start.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
printf '127.0.0.1\tHead office\n127.0.0.2\tDepot, north wing\n127.0.0.3\tBranch office\n' >"$work/sites.dat"
printf '[Ping]\nPing1=1\nPing2=2\nPing3=500\nPing4=1\n[DatFile]\nDatFile=%s\n' "$work/sites.dat" >"$work/trov.ini"

display=:99
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=":$(( ${display#:} + 1 ))"; done
Xvfb "$display" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 QT_FONT_DPI=96
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

(cd "$work" && exec "$build/quorlan") &
app=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^Quorlan$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the Quorlan window did not appear" >&2; exit 1; }

shoot() {  # shoot NAME [WINDOW]: the window, or the whole screen when no window is given
  sleep 1
  import -window "${2:-root}" "$out/$1.png"
  echo "$out/$1.png"
}
# No window manager runs here: focus by hand, then type through XTEST.
key() { xdotool key "$@"; sleep 0.3; }

sleep 4  # the clock ticks and the first sites are probed
xdotool windowfocus --sync "$window"
shoot monitor "$window"
key ctrl+Tab; shoot setup "$window"
key ctrl+Tab; shoot log "$window"
key ctrl+Tab
# One series on the Ping page: click into the address box, type, press Ping, five echoes.
xdotool mousemove --window "$window" 250 90 click 1; sleep 0.3
xdotool type --delay 20 127.0.0.1; sleep 0.3
xdotool mousemove --window "$window" 565 90 click 1; sleep 5
shoot ping "$window"
key ctrl+Tab
# The History page, in a window large enough for its table and plot.
xdotool windowmove --sync "$window" 0 0; xdotool windowsize --sync "$window" 900 640; sleep 1; shoot history
xdotool windowsize --sync "$window" 628 300

key alt+i; key a
dialog=$(xdotool search --name '^About$' | head -1)
shoot about "$dialog"; xdotool windowfocus --sync "$dialog"; key Return
xdotool windowfocus --sync "$window"

key alt+i; key w
dialog=$(xdotool search --name '^Winsock Information$' | head -1)
shoot winsock "$dialog"; xdotool windowfocus --sync "$dialog"; key Return

xdotool windowfocus --sync "$window"
key F1
help=""
for _ in $(seq 30); do help=$(xdotool search --name '^Quorlan Help$' | head -1) && [ -n "$help" ] && break; sleep 0.1; done
[ -n "$help" ] || { echo "F1 opened no help window" >&2; exit 1; }
shoot help "$help"
