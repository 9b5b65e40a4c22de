#include "fast_path/plain_words.h"

#include "fast_path/plain_kernels.h"

#if defined(ZORBEL_X86_KERNELS)
#include <cpuid.h>
#endif

namespace {

// The kernels of this build, the fastest first. The x86-64 ones are built
// unless the build asks for the portable kernel alone.
#if defined(ZORBEL_X86_KERNELS)
const plain_kernel* const built_kernels[] = {&avx2_kernel, &sse2_kernel, &portable_kernel};

// Not every compiler's own check knows LZCNT by name, and g++ 12's says no
// where the processor has it: asked of the processor itself.
bool has_lzcnt() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
}

bool runs_here(const plain_kernel& kernel) {
  // AVX2 needs the processor's and the system's support; the compiler's
  // check asks for both.
  return &kernel != &avx2_kernel ||
         (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && has_lzcnt());
}
#elif defined(ZORBEL_NEON_KERNEL)
// NEON is part of every 64-bit ARM processor.
const plain_kernel* const built_kernels[] = {&neon_kernel, &portable_kernel};

bool runs_here(const plain_kernel&) {
  return true;
}
#else
const plain_kernel* const built_kernels[] = {&portable_kernel};

bool runs_here(const plain_kernel&) {
  return true;
}
#endif

struct kernel_list {
  const plain_kernel* kernels[sizeof built_kernels / sizeof *built_kernels];
  std::size_t count = 0;
};

const kernel_list& runnable_kernels() {
  static const kernel_list list = [] {
    kernel_list runnable{};
    for (const plain_kernel* kernel : built_kernels) {
      if (runs_here(*kernel)) runnable.kernels[runnable.count++] = kernel;
    }
    return runnable;
  }();
  return list;
}

}  // namespace

std::size_t runnable_kernel_count() {
  return runnable_kernels().count;
}

const plain_kernel& runnable_kernel(std::size_t index) {
  return *runnable_kernels().kernels[index];
}

const plain_kernel& chosen_plain_kernel() {
  static const plain_kernel& chosen = runnable_kernel(0);
  return chosen;
}
