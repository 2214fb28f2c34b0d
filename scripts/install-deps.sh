#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building, running and testing Quorlan need.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-charts-dev libqt6opengl6-dev  # Qt Charts' CMake package needs Qt OpenGL's
  googletest libgtest-dev
  iproute2 nftables iputils-ping libcap2-bin util-linux
  fping  # the baseline of bench/lanes_bench.sh and bench/engine_bench.sh
  traceroute  # the baseline of bench/trace_bench.sh
  time  # /usr/bin/time: fping's CPU time in bench/engine_bench.sh
  xvfb xauth x11-apps imagemagick xdotool
  clang libclang-rt-dev
  libsqlite3-dev sqlite3
  prometheus-cpp-dev  # the metrics benchmark's baseline
  prometheus  # promtool and a real Prometheus server in the tests
  systemd  # systemd-analyze verify on the service unit
  dpkg-dev file  # the Debian package: dpkg-shlibdeps, and CPack finding the binaries with file
  lintian appstream desktop-file-utils  # checks of the package, its metainfo and desktop entry
  curl  # scrapes in the tests and benchmarks
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop  # alert sounds; pulse for desktops
  dbus-daemon  # a private session bus for the notification and tray tests
  libcivetweb-dev zlib1g-dev  # prometheus-cpp's web server; gzip of the metrics
  linux-perf  # where the time of a benchmark goes (the metrics scrape)
  nlohmann-json3-dev  # the history export's JSON; Prometheus's query answers in the tests
  libc-ares-dev  # host names of the site list, resolved on the event loop
  dnsmasq-base  # a real DNS server in the resolver tests and benchmark
  tidy  # the availability report's HTML checked for errors
  chromium  # the report and the status page in a real browser, headless
  poppler-utils  # pdftotext: the printed report's pages read back
  libyaml-cpp-dev  # the rules file beside the site list
  libre2-dev  # its location selectors: linear-time regular expressions, safe on any input
  libcurl4-openssl-dev  # alerts posted to Alertmanager through libcurl's multi interface
  prometheus-alertmanager  # a real Alertmanager (and amtool) in the tests and benchmark
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
