#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS over a copy of its seed
# corpus, the targets side by side. New inputs and any finding stay under
# build/fuzz-work; fuzz/corpus is only read. Exits non-zero on any finding:
# a crash, a trap of a check, a leak, a timeout or running out of memory.
#
#   fuzz/run.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -ne 1 || ! $1 =~ ^[0-9]+$ || $1 -eq 0 ]]; then
  echo "usage: fuzz/run.sh SECONDS" >&2
  exit 2
fi
seconds=$1

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The longest input: room for the text behind the steering bytes, and for
# names longer than the longest path so that their refusal is tried.
declare -A max_len=([fuzz_conversion]=8192 [fuzz_arguments]=12288 [fuzz_parallel]=8192)
# The threaded run reads the same text as the conversion target.
declare -A dict=([fuzz_conversion]=fuzz_conversion [fuzz_arguments]=fuzz_arguments
  [fuzz_parallel]=fuzz_conversion)
targets=(fuzz_conversion fuzz_arguments fuzz_parallel)
work=build/fuzz-work
export UBSAN_OPTIONS=print_stacktrace=1

for target in "${targets[@]}"; do
  rm -rf "$work/$target"
  mkdir -p "$work/$target/corpus" "$work/$target/findings"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  # Slow inputs get less of the fuzzer's time, so that it tries more.
  build/fuzz/fuzz/"$target" "$work/$target/corpus" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 \
    -entropic_scale_per_exec_time=1 -dict=fuzz/"${dict[$target]}".dict -print_final_stats=1 \
    -artifact_prefix="$work/$target/findings/" >"$work/$target/log" 2>&1 &
  echo $! >"$work/$target/pid"
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "$(cat "$work/$target/pid")" || status=$?
  log=$work/$target/log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "$target: ${executions:-?} executions, ${coverage:-no coverage figures}, exit status $status"
  if [[ $status -ne 0 || -n $(ls -A "$work/$target/findings") ]]; then
    failed=1
    echo "$target: FINDING; the log is $log, the inputs:" >&2
    ls "$work/$target/findings" >&2
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal' "$log" | head -n 10 >&2 || true
  fi
done
exit "$failed"
