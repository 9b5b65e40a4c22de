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

// The AVX2 kernels need AVX2 and the system's saving of the registers'
// upper halves, and they are compiled for the bit instructions of BMI1,
// LZCNT and POPCNT, which a hypervisor may hide on their own.
bool runs_avx2_kernel(const x86_report& report) {
  const bool system_saves_ymm =
      has_bit(report.leaf1_ecx, 27) && has_bit(report.xcr0, 1) && has_bit(report.xcr0, 2);
  return system_saves_ymm && has_bit(report.leaf1_ecx, 28) && has_bit(report.leaf7_ebx, 5) &&
         has_bit(report.leaf7_ebx, 3) && has_bit(report.leaf1_ecx, 23) &&
         has_bit(report.extended1_ecx, 5);
}

bool runs_avx2_pext_kernel(const x86_report& report) {
  return runs_avx2_kernel(report) && has_bit(report.leaf7_ebx, 8);
}

// The AVX-512 kernel needs F, BW, VL, VBMI and VBMI2 besides what the PEXT
// kernel needs, and the system's saving of the mask registers and of the
// ZMM registers' upper halves and upper sixteen.
bool runs_avx512_kernel(const x86_report& report) {
  const bool system_saves_zmm =
      has_bit(report.xcr0, 5) && has_bit(report.xcr0, 6) && has_bit(report.xcr0, 7);
  return runs_avx2_pext_kernel(report) && system_saves_zmm && has_bit(report.leaf7_ebx, 16) &&
         has_bit(report.leaf7_ebx, 30) && has_bit(report.leaf7_ebx, 31) &&
         has_bit(report.leaf7_ecx, 1) && has_bit(report.leaf7_ecx, 6);
}

// The family as the processor's makers count them: the base family, and
// the extended one added where the base one is 0xF.
std::uint32_t family_of(const x86_report& report) {
  const std::uint32_t base = report.leaf1_eax >> 8 & 0xF;
  return base == 0xF ? base + (report.leaf1_eax >> 20 & 0xFF) : base;
}

// PEXT takes a few cycles on Intel's processors that have it and on AMD's
// from Zen 3 (family 0x19) on, and is microcoded on AMD's before them and on
// Hygon's; elsewhere it is not known (docs/kernels.md).
bool pext_is_fast(const x86_report& report) {
  return std::strcmp(report.vendor, "GenuineIntel") == 0 ||
         (std::strcmp(report.vendor, "AuthenticAMD") == 0 && family_of(report) >= 0x19);
}
#endif

bool runs_anywhere(const x86_report&) {
  return true;
}

struct kernel_entry {
  const plain_kernel* kernel;
  // What it needs of the processor.
  bool (*runs_on)(const x86_report& report);
  // Where, of those it runs on, it is the fastest of the kernels that
  // follow.
  bool (*fastest_on)(const x86_report& report);
};

// The kernels of this build, the fastest first, each with what it needs of
// the processor: the first one the processor has all that for, and runs
// fast, runs. The x86-64 ones are built unless the build asks for the
// portable kernel alone.
const kernel_entry built_kernels[] = {
#if defined(ZORBEL_X86_KERNELS)
    {&avx512_kernel, runs_avx512_kernel, runs_anywhere},
    {&avx2_pext_kernel, runs_avx2_pext_kernel, pext_is_fast},
    // Faster than the SSE2 kernel on every processor that runs it, Zen 1,
    // which runs each 256-bit operation as two halves, included: the SSE2
    // kernel takes about twice its instructions for a value, or more.
    {&avx2_kernel, runs_avx2_kernel, runs_anywhere},
    // Part of every x86-64 processor.
    {&sse2_kernel, runs_anywhere, runs_anywhere},
#elif defined(ZORBEL_NEON_KERNEL)
    // Part of every 64-bit ARM processor.
    {&neon_kernel, runs_anywhere, runs_anywhere},
#endif
    {&portable_kernel, runs_anywhere, runs_anywhere},
};

bool is_fastest(const kernel_entry& entry, const x86_report& report) {
  return entry.runs_on(report) && entry.fastest_on(report);
}

#if defined(ZORBEL_X86_KERNELS)
std::uint64_t saved_registers() {
  std::uint32_t low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}

x86_report this_processor() {
  x86_report report{};
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0) {
    std::memcpy(report.vendor, &ebx, 4);
    std::memcpy(report.vendor + 4, &edx, 4);
    std::memcpy(report.vendor + 8, &ecx, 4);
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    report.leaf1_eax = eax;
    report.leaf1_ecx = ecx;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    report.leaf7_ebx = ebx;
    report.leaf7_ecx = ecx;
  }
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
    const plain_kernel* const fastest = &kernel_for(report);
    runnable.kernels[runnable.count++] = fastest;
    for (const kernel_entry& entry : built_kernels) {
      // The count's bound tells g++ of a build with one kernel that the
      // list cannot overflow.
      if (entry.kernel != fastest && entry.runs_on(report) &&
          runnable.count < sizeof runnable.kernels / sizeof *runnable.kernels) {
        runnable.kernels[runnable.count++] = entry.kernel;
      }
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
    if (is_fastest(entry, report)) return *entry.kernel;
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
