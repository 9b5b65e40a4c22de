#!/usr/bin/env bash
# Runs a command that tests a copy of the tool held to one kernel, unless
# the processor cannot run that kernel: the copy would then only run another
# one again, and the test is skipped (exit status 77).
#
#   held_kernel_cases.sh [EMULATOR...] HELD_KERNEL_RUNS KERNEL -- COMMAND...
set -euo pipefail
probe=()
while [[ $# -gt 0 && $1 != -- ]]; do
  probe+=("$1")
  shift
done
[[ $# -gt 1 ]] || {
  echo "usage: held_kernel_cases.sh [EMULATOR...] HELD_KERNEL_RUNS KERNEL -- COMMAND..." >&2
  exit 2
}
shift
status=0
"${probe[@]}" || status=$?
[[ $status -eq 0 ]] || exit "$status"
exec "$@"
