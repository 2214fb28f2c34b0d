#!/usr/bin/env bash
# Installs what is missing, builds Quorlan with warnings as errors and runs every test:
# first the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests
# of the threaded parts under ThreadSanitizer, then every fuzz target over its seeds and for
# a short while, then the whole suite on the normal build, every test of which has a timeout.
# Run as root, everything after the install runs sealed (scripts/sealed.sh): in a network
# namespace with only loopback, so that no test, however written, reaches another machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${QUORLAN_SEALED:-}" ]; then
  bash scripts/install-deps.sh
  if [ "$(id -u)" -eq 0 ]; then
    exec bash scripts/sealed.sh bash scripts/run-tests.sh "$@"
  fi
  echo "== NOT SEALED: run as a user, the tests can reach the network; run as root to seal them" >&2
else
  echo "== sealed: a network namespace with only loopback"
fi
jobs=$(nproc)

echo "== unit tests under ASan/UBSan"
cmake -S . -B build-asan -DQUORLAN_WERROR=ON -DQUORLAN_SANITIZE=ON -DQUORLAN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs" --target quorlan_unit_tests quorlan_runtime_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"

echo "== threaded tests under ThreadSanitizer"
# The unit tests (the history store's writer thread, the sound and command threads), the
# metrics server's, and quorlan-monitor's program tests. Not the window's: Qt's own locks
# are invisible to a sanitizer that Qt was not built with. tests/tsan.supp lists what is
# suppressed and why.
cmake -S . -B build-tsan -DQUORLAN_WERROR=ON -DQUORLAN_TSAN=ON -DQUORLAN_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target quorlan_unit_tests quorlan_metrics_tests quorlan_program_tests
# Some program tests run quorlan-monitor as user nobody, who may not read a clone in a
# private folder (mktemp -d): the suppressions go where every user can read them.
tsan_supp=$(mktemp /tmp/quorlan-tsan-XXXXXX.supp)
trap 'rm -f "$tsan_supp"' EXIT
cp tests/tsan.supp "$tsan_supp"
chmod 644 "$tsan_supp"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$tsan_supp"
ctest --test-dir build-tsan -L 'unit|metrics' --output-on-failure -j"$jobs"
# Program tests that start the window are left out with the rest of the window's. The tree
# tests (quorlan_router_storm_tests) are not built here: their verdicts race real routers'
# rate limits, which a program slowed tenfold by the sanitizer no longer meets.
ctest --test-dir build-tsan -L programs -R '^Monitor' -E 'Window' --output-on-failure -j"$jobs"
unset TSAN_OPTIONS

echo "== fuzz targets, 10 s each"
bash fuzz/run.sh 10

echo "== all tests"
cmake -S . -B build -DQUORLAN_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cmake -DBUILD_DIR=build -P scripts/check-test-timeouts.cmake
ctest --test-dir build --output-on-failure -j"$jobs"
