#!/usr/bin/env bash
# Builds the libFuzzer targets with ASan/UBSan and runs each for a time budget, all at
# once, then prints what libFuzzer reported for each. Usage: fuzz/run.sh [seconds per target]
# Corpora, logs and crash inputs go to build-fuzz/; the seeds under fuzz/seeds stay as they are.
set -euo pipefail
budget=${1:-60}
src=$(cd "$(dirname "$0")/.." && pwd)
out=$src/build-fuzz
mkdir -p "$out"

command -v clang++ >/dev/null || bash "$src/scripts/install-deps.sh"

declare -A sources=(
  [dat_reader_fuzz]="sites/DatReader.cpp platform/Inet.cpp"
  [profile_fuzz]="platform/ProfileFile.cpp platform/ReadFile.cpp"
  [strtoint_fuzz]="platform/StrToInt.cpp"
)
declare -A seeds=(
  [dat_reader_fuzz]="fuzz/seeds/dat tests/fixtures"
  [profile_fuzz]="fuzz/seeds/profile"
  [strtoint_fuzz]="fuzz/seeds/strtoint"
)
targets=(dat_reader_fuzz profile_fuzz strtoint_fuzz)

for t in "${targets[@]}"; do
  files=("$src/fuzz/$t.cpp")
  for f in ${sources[$t]}; do files+=("$src/$f"); done
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -I"$src" \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    "${files[@]}" -o "$out/$t"
done

pids=()
for t in "${targets[@]}"; do
  corpus=$out/corpus/$t
  mkdir -p "$corpus" "$out/artifacts/$t"
  for d in ${seeds[$t]}; do find "$src/$d" -maxdepth 1 -type f ! -name '.*' -exec cp -n {} "$corpus/" \; ; done
  "$out/$t" "$corpus" -max_total_time="$budget" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t/" >"$out/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$out/$t.log" | tail -n1 || true)
  execs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$out/$t.log" | tail -n1 | awk '{print $2}' || true)
  secs=$(grep -oE 'Done [0-9]+ runs in [0-9]+' "$out/$t.log" | tail -n1 | awk '{print $5}' || true)
  printf '%-16s %-6s executions %s, time %s s  (%s)\n' "$t" "$result" "${execs:-?}" "${secs:-?}" "${done_line:-no Done line}"
  if [[ $result == FAILED ]]; then
    grep -E 'ERROR|_fuzz:|SUMMARY|Test unit written' "$out/$t.log" | head -n 8 | sed 's/^/    /'
  fi
done
exit $status
