#!/usr/bin/env bash
# Checks the Prometheus and Alertmanager files we ship with the servers' own tools: the
# rules and configurations load, and the rules' unit tests (series written by hand) pass.
# Usage: check-shipped.sh PACKAGING_DIR TEST_FILE...
set -uo pipefail
dir=$1; shift
for tool in promtool amtool; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is missing (Debian packages prometheus, prometheus-alertmanager)"
    exit 77
  fi
done
failed=0
run() {
  if ! out=$("$@" 2>&1); then
    echo "FAILED: $*"; echo "$out"; failed=1
  fi
}
run promtool check rules --lint-fatal "$dir/quorlan-alerts.yml" "$dir/quorlan-records.yml"
run promtool check config --lint-fatal "$dir/prometheus-central.yml"
run promtool check config --agent "$dir/prometheus-vantage.yml"
run amtool check-config "$dir/alertmanager.yml"
for t in "$@"; do run promtool test rules "$t"; done
[ $failed -eq 0 ] && echo "every shipped rule and configuration checks, and the rules' tests pass"
exit $failed
