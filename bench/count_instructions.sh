#!/usr/bin/env bash
# Counts the instructions per value of each plain-word kernel on the four
# benchmark inputs. For a build that runs under qemu's user-mode emulator,
# where times say nothing, qemu runs one instruction per translation block
# and logs each block it executes, so the lines of the log are the
# instructions executed, indirect branches and vector instructions alike.
# A native build, for a processor whose counters the system does not show
# or whose instructions no emulator or Callgrind decodes (AVX-512), is
# single-stepped under ptrace instead (bench/step_count.c), which is slow:
# keep VALUES small.
# The program converts an input once and then twice; the difference is one
# pass, without the start-up.
#   count_instructions.sh BUILD_DIR [VALUES [KERNEL...]]
# BUILD_DIR is a cross build (the aarch64 preset's build/aarch64, or one
# configured with clang++ and CMAKE_CXX_COMPILER_TARGET) or a native one;
# VALUES, 100000 unless given, is how many values each input has; the
# kernels are neon and portable unless named.
set -euo pipefail
build=$(cd "$1" && pwd)
values=${2:-100000}
shift $(($# < 2 ? $# : 2))
kernels=("$@")
((${#kernels[@]} > 0)) || kernels=(neon portable)
source=$(cd "$(dirname "$0")/.." && pwd)

cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
compiler=$(cached CMAKE_CXX_COMPILER)
qemu=$(cached ZORBEL_QEMU)
# clang is one compiler for every target, which a cross build names.
target=$(cached CMAKE_CXX_COMPILER_TARGET)
target_flags=(${target:+"--target=$target"})
# Debian's cross compilers keep the target's libraries under /usr/TRIPLE.
sysroot=/usr/${target:-$("$compiler" -dumpmachine)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -n $qemu ]]; then
  # qemu 8.1 renamed the option that makes each instruction a block of its own.
  if "$qemu" -h | grep -q -- -one-insn-per-tb; then
    one_per_block=-one-insn-per-tb
  else
    one_per_block=-singlestep
  fi
else
  cc -O2 -std=c11 -o "$work/step_count" "$source/bench/step_count.c"
fi
cc -O2 -std=c11 -o "$work/generate" "$source/bench/generate.c"
"$work/generate" "$values" "$work" >/dev/null
"$compiler" "${target_flags[@]}" -O2 -std=c++17 -I"$source" -o "$work/kernel_passes" \
  "$source/bench/kernel_passes.cpp" "$build/libzorbel_core.a" -pthread

# The instructions of a run of PASSES passes.
count() {
  if [[ -n $qemu ]]; then
    "$qemu" -L "$sysroot" "$one_per_block" -d nochain,exec "$work/kernel_passes" "$@" 2>&1 >/dev/null |
      grep -c '^Trace'
  else
    "$work/step_count" "$work/kernel_passes" "$@"
  fi
}

printf '%-8s' input
printf ' %12s' "${kernels[@]}"
printf '   %s/%s\n' "${kernels[0]}" "${kernels[-1]}"
for input in i16:2 i32:4 u8:1 untidy:4; do
  name=${input%:*}
  width=${input#*:}
  printf '%-8s' "$name"
  per_value=()
  for kernel in "${kernels[@]}"; do
    once=$(count "$kernel" "$width" 1 "$work/$name.txt")
    twice=$(count "$kernel" "$width" 2 "$work/$name.txt")
    per_value+=("$(echo "scale=2; ($twice - $once) / $values" | bc)")
    printf ' %12s' "${per_value[-1]}"
  done
  printf '   %.2f\n' "$(echo "scale=4; ${per_value[0]} / ${per_value[-1]}" | bc)"
done
