#!/usr/bin/env bash
# Fails when an object of a kernel built for a wider instruction set defines
# a weak symbol. The linker keeps one copy of such a symbol for the whole
# program, and may keep the kernel's: code the rest of the program calls
# would then run the kernel's instructions on processors without them.
#
#   kernel_weak_symbols.sh NM OBJECT...
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: kernel_weak_symbols.sh NM OBJECT..." >&2
  exit 2
fi
nm_tool=$1
shift

status=0
for object in "$@"; do
  # The pointer to the C++ personality routine is data every object that
  # may unwind has, the same in all of them; it holds no code.
  weak=$("$nm_tool" --defined-only -C "$object" |
    awk '$2 ~ /^[WwVv]$/ && $3 != "DW.ref.__gxx_personality_v0" {$1 = $2 = ""; print "   " $0}')
  if [[ -n $weak ]]; then
    echo "$object defines weak symbols:" >&2
    echo "$weak" >&2
    status=1
  fi
done
exit "$status"
