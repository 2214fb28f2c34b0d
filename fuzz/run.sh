#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake, -DQUORLAN_FUZZ=ON, clang with ASan/UBSan) in
# build-fuzz/ and runs every one for a time budget, all at once, then prints what libFuzzer
# reported for each. Each run starts with the target's seeds and the corpus kept from
# earlier runs. A target that does not build, or that finds a fault (a crash, a failed
# check, a leak, one input running over 30 s), fails the script.
# Usage: fuzz/run.sh [seconds per target]
# Corpora, logs and crash inputs go to build-fuzz/; the seeds under fuzz/seeds stay as they are.
set -euo pipefail
budget=${1:-60}
src=$(cd "$(dirname "$0")/.." && pwd)
out=$src/build-fuzz
mkdir -p "$out"

command -v clang++ >/dev/null || bash "$src/scripts/install-deps.sh"

# Seed folders of each target, besides the corpus it grew itself.
declare -A seeds=(
  [dat_reader_fuzz]="fuzz/seeds/dat tests/fixtures"
  [history_file_fuzz]="fuzz/seeds/history"
  [desktop_entry_fuzz]="fuzz/seeds/desktop"
  [profile_fuzz]="fuzz/seeds/profile"
  [strtoint_fuzz]="fuzz/seeds/strtoint"
  [export_text_fuzz]="fuzz/seeds/exporttext"
  [rules_file_fuzz]="fuzz/seeds/rules"
  [cron_schedule_fuzz]="fuzz/seeds/cron"
)

cmake -S "$src" -B "$out" -DQUORLAN_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$out" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; exit 1; }
mapfile -t targets <"$out/fuzz-targets.txt"

for t in "${targets[@]}"; do
  [[ -n ${seeds[$t]:-} ]] || { echo "fuzz/run.sh: no seed folder given for $t" >&2; exit 1; }
done

pids=()
for t in "${targets[@]}"; do
  corpus=$out/corpus/$t
  mkdir -p "$corpus" "$out/artifacts/$t"
  for d in ${seeds[$t]}; do find "$src/$d" -maxdepth 1 -type f ! -name '.*' -exec cp -n {} "$corpus/" \; ; done
  "$out/fuzz/$t" "$corpus" -max_total_time="$budget" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t/" >"$out/$t.log" 2>&1 &
  pids+=($!)
done

status=0
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; failed=$((failed + 1)); fi
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$out/$t.log" | tail -n1 || true)
  execs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$out/$t.log" | tail -n1 | awk '{print $2}' || true)
  secs=$(grep -oE 'Done [0-9]+ runs in [0-9]+' "$out/$t.log" | tail -n1 | awk '{print $5}' || true)
  printf '%-18s %-6s executions %s, time %s s  (%s)\n' "$t" "$result" "${execs:-?}" "${secs:-?}" "${done_line:-no Done line}"
  if [[ $result == FAILED ]]; then
    grep -E 'ERROR|_fuzz:|SUMMARY|Test unit written' "$out/$t.log" | head -n 8 | sed 's/^/    /'
  fi
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
exit $status
