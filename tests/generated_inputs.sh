#!/usr/bin/env bash
# Converts the benchmark inputs, generated from their fixed seed by a build of
# the generator for this machine, and compares the tool's files with the
# bytes the generator gives for them: every host, big-endian ones included,
# must write the same little-endian elements.
#   generated_inputs.sh TOOL [EMULATOR...]
set -euo pipefail
tool=$1
shift
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -std=c11 -o "$work/generate" "$source/bench/generate.c"
"$work/generate" 200000 "$work" >/dev/null
cd "$work"
status=0
for input in i16:2 i32:4 u8:1 untidy:4; do
  name=${input%:*}
  width=${input#*:}
  "$@" "$tool" ".$name.bin" ",$name.txt" "/s$width"
  "$@" "$tool" ".$name.typed.bin" "/s$width" <"$name.txt" >/dev/null
  for output in "$name.bin" "$name.typed.bin"; do
    if ! cmp "$output" "$name.expect"; then
      echo "$output differs from $name.expect"
      status=1
    fi
  done
done
exit $status
