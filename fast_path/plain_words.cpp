#include "fast_path/plain_words.h"

#include <atomic>
#include <cstring>

#include "fast_path/plain_kernel_choice.h"
#include "fast_path/plain_kernels.h"

#if defined(ZORBEL_X86_KERNELS)
#include <cpuid.h>
#endif

namespace {

#if defined(ZORBEL_X86_KERNELS)
bool has_bit(std::uint64_t bits, int bit) {
  return (bits >> bit & 1) != 0;
}

// The AVX2 kernel is the fastest wherever it runs: none of its instructions
// is slow on any processor that has them all. It needs AVX2 and the
// system's saving of the registers' upper halves, and it is compiled for
// the bit instructions of BMI1, LZCNT and POPCNT, which a hypervisor may
// hide on their own.
bool runs_avx2_kernel(const x86_report& report) {
  const bool system_saves_ymm =
      has_bit(report.leaf1_ecx, 27) && has_bit(report.xcr0, 1) && has_bit(report.xcr0, 2);
  return system_saves_ymm && has_bit(report.leaf1_ecx, 28) && has_bit(report.leaf7_ebx, 5) &&
         has_bit(report.leaf7_ebx, 3) && has_bit(report.leaf1_ecx, 23) &&
         has_bit(report.extended1_ecx, 5);
}
#endif

bool runs_anywhere(const x86_report&) {
  return true;
}

struct kernel_entry {
  const plain_kernel* kernel;
  bool (*runs_on)(const x86_report& report);
};

// The kernels of this build, the fastest first, each with what it needs of
// the processor: the first one the processor has all that for runs. The
// x86-64 ones are built unless the build asks for the portable kernel alone.
const kernel_entry built_kernels[] = {
#if defined(ZORBEL_X86_KERNELS)
    {&avx2_kernel, runs_avx2_kernel},
    // Part of every x86-64 processor.
    {&sse2_kernel, runs_anywhere},
#elif defined(ZORBEL_NEON_KERNEL)
    // Part of every 64-bit ARM processor.
    {&neon_kernel, runs_anywhere},
#endif
    {&portable_kernel, runs_anywhere},
};

#if defined(ZORBEL_X86_KERNELS)
std::uint64_t saved_registers() {
  std::uint32_t low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}

x86_report this_processor() {
  x86_report report{};
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) report.leaf1_ecx = ecx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) report.leaf7_ebx = ebx;
  if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0) report.extended1_ecx = ecx;
  // XGETBV itself faults where the system has not said it may be used.
  if (has_bit(report.leaf1_ecx, 27)) report.xcr0 = saved_registers();
  return report;
}
#else
x86_report this_processor() {
  return {};
}
#endif

struct kernel_list {
  const plain_kernel* kernels[sizeof built_kernels / sizeof *built_kernels];
  std::size_t count = 0;
};

const kernel_list& runnable_kernels() {
  static const kernel_list list = [] {
    const x86_report report = this_processor();
    kernel_list runnable{};
    for (const kernel_entry& entry : built_kernels) {
      if (entry.runs_on(report)) runnable.kernels[runnable.count++] = entry.kernel;
    }
    return runnable;
  }();
  return list;
}

// Set before any run begins, and read by the threads of a run.
std::atomic<const plain_kernel*> held_kernel{nullptr};

}  // namespace

const plain_kernel& kernel_for(const x86_report& report) {
  for (const kernel_entry& entry : built_kernels) {
    if (entry.runs_on(report)) return *entry.kernel;
  }
  return portable_kernel;
}

std::size_t runnable_kernel_count() {
  return runnable_kernels().count;
}

const plain_kernel& runnable_kernel(std::size_t index) {
  return *runnable_kernels().kernels[index];
}

void hold_plain_kernel(const char* name) {
  const plain_kernel* held = nullptr;
  for (std::size_t k = 0; name != nullptr && k < runnable_kernel_count(); ++k) {
    if (std::strcmp(runnable_kernel(k).name, name) == 0) held = &runnable_kernel(k);
  }
  held_kernel.store(held, std::memory_order_relaxed);
}

const plain_kernel& chosen_plain_kernel() {
  if (const plain_kernel* held = held_kernel.load(std::memory_order_relaxed)) return *held;
  static const plain_kernel& fastest = runnable_kernel(0);
  return fastest;
}
